// WinPE support: the restore map, the file layer in WinPE mode, the tools
// (recording programs standing in for wpeutil and drvload) and the getters.
#include "sup++/win/y_winpe_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/win_path.h"
#include "sup++/config/y_profile.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/winpe_mode.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/osd/osd_file.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "support/dr_options.h"
#include "support/thrown.h"

namespace {

using test_support::SetCommandLine;
using test_support::SetDebugPath;
using test_support::GuidPath;
using TQ::YString;
using TQ::YWinpeUtil;
namespace fs = std::filesystem;


// A file that is missing or cannot be opened gives empty text, so a comparison with "" also holds
// for a tool that was never run.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drives C:, D: and E:; recording programs at the machine's drvload.exe
// and wpeutil.exe and a "wpeutil" on the PATH, each appending its
// arguments, one a line, to "<name>.log" in the machine root and ending
// with $KT_TOOL_EXIT.
class WinpeSuite : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  // One machine and one library start serve the whole suite. The drive directories and machine.ini
  // are on disk before ReloadMachine, which would otherwise read a machine without D: and E:.
  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    const fs::path root = LibraryMachine::root();
    for (const char* dir : {"C/Windows/System32", "data/dbg", "E/Data", "bin"})
      fs::create_directories(root / dir);
    std::ofstream(root / "machine.ini") << "[drives]\nC=C\nD=data\nE=E\n";
    platform::ReloadMachine();
    Tool(root / "C/Windows/System32/drvload.exe", "drvload");
    Tool(root / "C/Windows/System32/wpeutil.exe", "wpeutil-path");
    Tool(root / "bin/wpeutil", "wpeutil");
    savedPath_ = std::getenv("PATH");
    // The bin directory goes in front, so a bare "wpeutil" finds the recording program before a
    // program of that name elsewhere on the PATH.
    setenv("PATH", ((root / "bin").string() + ":" + savedPath_).c_str(), 1);
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("KT_TOOL_EXIT");
    LibraryMachine::Remove();
  }

  // The quoted "$@" keeps an argument with blanks on one line. The redirection opens the log even
  // when there are no arguments, so a missing log proves that the tool did not run. KT_TOOL_EXIT
  // is read when the script runs, so a test can set it long after the script was written.
  static void Tool(const fs::path& path, const std::string& name) {
    const fs::path log = LibraryMachine::root() / (name + ".log");
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                        << log.string() << "'\nexit ${KT_TOOL_EXIT:-0}\n";
    // A file made by ofstream is not executable. The temporary stream is gone by the end of its
    // statement, so the script is complete and closed here.
    chmod(path.c_str(), 0755);
  }

  // The tools append to their logs, so the logs of an earlier test are removed first; otherwise
  // its arguments would show up in the next comparison.
  void SetUp() override {
    saved_ = SvcGetGlobalDataEx()->commandLine;
    unsetenv("KT_TOOL_EXIT");
    for (const char* name : {"drvload", "wpeutil", "wpeutil-path"})
      fs::remove(LibraryMachine::root() / (std::string(name) + ".log"));
  }
  void TearDown() override { SetCommandLine(saved_); }

  static std::string Log(const char* name) {
    return Slurp(LibraryMachine::root() / (std::string(name) + ".log"));
  }

  std::string saved_;
  static std::string savedPath_;
};
std::string WinpeSuite::savedPath_;

using WinpeMap = WinpeSuite;

// With no entry in the map, the drive "C:\" is swapped for the boot volume and the rest,
// "Windows\system32", is kept.
TEST_F(WinpeMap, EmptyMapMapsBelowTheBootVolume) {
  YWinpeUtil winpe;
  winpe.SetWinpeMode();
  TraceCapture trace({WINPE_MAP});
  const std::string boot = TQ::YUtil::AppendPathSep(TQ::YWinUtil::GetBootVolume(), "\\");
  const std::string expected = boot + "Windows\\system32";
  EXPECT_EQ(std::string(winpe.MapWinpeRestorePath("C:\\Windows\\system32")), expected);
  EXPECT_TRUE(trace.Contains("Initial case, mapping to " + expected));
}

// A match swaps the volume, not the whole key: "C:\Data" to "E:\" turns "C:\Data\x" into
// "E:\Data\x", not "E:\x". "C:\Database\z" falls back to the key "C:\" because "C:\Data" would end
// inside a component. A bare "C:" gives the volume's GUID path without its trailing backslash.
TEST_F(WinpeMap, EachPathFindsTheLongestKeyEndingAtAComponent) {
  const std::string c = GuidPath('C'), d = GuidPath('D');
  YWinpeUtil winpe;
  winpe.SetWinpeMode();
  winpe.AddWinpeRestoreMap("C:\\", c.c_str());
  winpe.AddWinpeRestoreMap("C:\\Data", "E:\\");
  winpe.AddWinpeRestoreMap("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\", "D:\\");
  const std::string volume1 = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1";
  struct Case {
    std::string path, mapped;
  } cases[] = {
      {"C:\\Data\\x", "E:\\Data\\x"},
      {"c:\\data\\x", "E:\\Data\\x"},
      {"C:\\Data", "E:\\Data"},
      {"C:\\Users\\y", c + "Users\\y"},
      {"C:\\Database\\z", c + "Database\\z"},
      {"\\\\?\\C:\\Data\\x", "E:\\Data\\x"},
      {"C:", c.substr(0, c.size() - 1)},
      {volume1 + "\\a", "D:\\a"},
      {d + "x", d + "x"},  // a volume GUID path is valid as it is
  };
  for (const Case& row : cases)
    EXPECT_EQ(std::string(winpe.MapWinpeRestorePath(row.path.c_str())), row.mapped) << row.path;

  TraceCapture trace;
  // Appending "2\a" makes HarddiskVolume12, which shares all the characters of the HarddiskVolume1
  // key but not its closing backslash. The path must come back unchanged with exactly one message
  // about the miss.
  const std::string volume12 = volume1 + "2\\a";
  EXPECT_EQ(std::string(winpe.MapWinpeRestorePath(volume12.c_str())), volume12);
  std::vector<std::string> misses;
  for (const std::string& text : trace.Texts())
    if (text.find("No mapping found for path ") != std::string::npos) misses.push_back(text);
  ASSERT_EQ(misses.size(), 1u);
  EXPECT_NE(misses[0].find(volume12), std::string::npos);
}

// Lookup ignores case while the stored keys do not. In byte order 'a' (97) follows 'A' (65), which
// ranks "C:\Data" above "C:\DATA". The result carries the key's spelling, so "C:\DATA\x" comes
// back with "Data".
TEST_F(WinpeMap, KeysDifferingInCaseAreTwoEntriesAndAKeyAgainReplaces) {
  YWinpeUtil winpe;
  winpe.SetWinpeMode();
  winpe.AddWinpeRestoreMap("C:\\Data", "E:\\");
  winpe.AddWinpeRestoreMap("C:\\DATA", "D:\\");
  // "C:\Data" sorts after "C:\DATA", so it is tried first and still there.
  EXPECT_EQ(std::string(winpe.MapWinpeRestorePath("C:\\DATA\\x")), "E:\\Data\\x");
  // Both entries now lead to D:, so the spelling tells them apart: "D:\Data\x" shows that the
  // replaced "C:\Data" entry answered, where the other would give "DATA".
  winpe.AddWinpeRestoreMap("C:\\Data", "D:\\");
  EXPECT_EQ(std::string(winpe.MapWinpeRestorePath("C:\\DATA\\x")), "D:\\Data\\x");
}

// The map is filled but SetWinpeMode is not called, so neither the matching key nor the "\\?\"
// prefix changes anything.
TEST_F(WinpeMap, OutsideWinpeEveryPathStays) {
  YWinpeUtil winpe;
  winpe.AddWinpeRestoreMap("C:\\", "E:\\");
  for (const char* path : {"C:\\x", "C:", "\\\\?\\C:\\x", "Q:\\y"})
    EXPECT_EQ(std::string(winpe.MapWinpeRestorePath(path)), path);
}

// The global object's mode: the file layer follows it at once, and the
// host root stays unmapped. The mode never goes off again in this process.
TEST_F(WinpeMap, FilesOpenByTheMappedPathButOnTheHostRoot) {
  // The file layer follows the global object, so a local YWinpeUtil as in the other map tests
  // would not affect the opens below.
  TQ::YWinpeUtil& winpe = SvcGetGlobal()->GetWinpeUtil();
  winpe.SetWinpeMode();
  EXPECT_EQ(SvcExtIsWinpeMode(), 1);
  // The zeroed struct and the copy of at most size - 1 bytes keep the path terminated. An ASSERT
  // in here leaves just the lambda, so the test goes on to its Slurp checks.
  auto write = [](const std::string& path) {
    _tagSYSFILE file{};
    std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
    file.mode = 2147;  // read and write, exclusive, create always
    ASSERT_EQ(OsdOpenFileEx(&file), 0u) << path;
    const uint64_t offset = 0;
    EXPECT_EQ(OsdWriteFile(&file, &offset, 2, "ok"), 0u);
    OsdCloseFile(&file);
  };
  const fs::path host = LibraryMachine::root() / "host-t";
  const std::string zPath = platform::ToWindowsPath(host.string());
  write(zPath.c_str());  // empty map: would be below the boot volume
  EXPECT_EQ(Slurp(host), "ok");

  winpe.AddWinpeRestoreMap("C:\\", GuidPath('C').c_str());
  winpe.AddWinpeRestoreMap("C:\\Data", "E:\\");
  // C/Data exists so that an unmapped open would succeed and leave a file there; without it the
  // last check would pass for the wrong reason.
  fs::create_directories(LibraryMachine::root() / "C/Data");
  write("C:\\Data\\x");
  EXPECT_EQ(Slurp(LibraryMachine::root() / "E/Data/x"), "ok");
  EXPECT_FALSE(fs::exists(LibraryMachine::root() / "C/Data/x"));
}

using WinpeTools = WinpeSuite;

TEST_F(WinpeTools, LoadDriverHandsTheToolThePathAsItsOneArgument) {
  // The name holds a blank, "$", "%" and a quote, which a command line built as text could split
  // or expand. One log line equal to the name shows that it arrived whole as a single argument.
  const std::string inf = "D:\\drv\\$x$ %PATH% \"q.inf";
  YWinpeUtil::LoadDriver(inf.c_str());
  EXPECT_EQ(Log("drvload"), inf + "\n");

  // The tool's nonzero exit code becomes the code of the thrown error, and the driver's path goes
  // to the trace.
  setenv("KT_TOOL_EXIT", "3", 1);
  TraceCapture trace;
  EXPECT_EQ(Thrown([&] { YWinpeUtil::LoadDriver("D:\\a.inf"); }).GetOriginalCcode(), 3u);
  EXPECT_TRUE(trace.Contains("Failed to load driver D:\\a.inf"));
}

// The log keeps the order of the two commands. The mode is set after them, so a command that fails
// with 5 throws and leaves IsWinpeMode false; with false as argument no command runs and the mode
// is still set.
TEST_F(WinpeTools, InitializePeRunsTheNetworkCommandsThenSetsTheMode) {
  YWinpeUtil winpe;
  winpe.InitializePE(true);
  EXPECT_EQ(Log("wpeutil"), "InitializeNetwork\nDisableFirewall\n");
  EXPECT_TRUE(winpe.IsWinpeMode());

  YWinpeUtil quiet;
  // Without this the lines of the first InitializePE call would still be in the log.
  fs::remove(LibraryMachine::root() / "wpeutil.log");
  quiet.InitializePE(false);
  EXPECT_EQ(Log("wpeutil"), "");
  EXPECT_TRUE(quiet.IsWinpeMode());

  setenv("KT_TOOL_EXIT", "5", 1);
  YWinpeUtil failing;
  EXPECT_EQ(Thrown([&] { failing.InitializePE(true); }).GetOriginalCcode(), 5u);
  EXPECT_FALSE(failing.IsWinpeMode());
}

// The option fills the map for drive letters the machine does not even have. The expected text
// skips the three characters "C:\", so "C:\Windows" becomes D:'s GUID path followed by "Windows".
TEST_F(WinpeTools, DebugOptionMapsEveryLetterToTheDebugPathsVolume) {
  SetCommandLine("ktwinpem.exe -drDebug");
  SetDebugPath("D:\\dbg");
  YWinpeUtil winpe;
  winpe.InitializePE(false);
  const std::string d = GuidPath('D');
  for (const char* path : {"A:\\x", "C:\\Windows", "Z:\\y"})
    EXPECT_EQ(std::string(winpe.MapWinpeRestorePath(path)), d + (path + 3)) << path;
  // TearDown restores just the command line, so the debug path is cleared here.
  SetDebugPath("");
}

// The log name shows which program ran: the page file goes through wpeutil.exe in System32, while
// the network commands use the one on the PATH.
TEST_F(WinpeTools, PageFileOnlyWithItsOption) {
  YWinpeUtil::EnablePagefile("D:\\p.sys");
  EXPECT_FALSE(fs::exists(LibraryMachine::root() / "wpeutil-path.log"));
  SetCommandLine("ktwinpem.exe -drPageFile");
  YWinpeUtil::EnablePagefile("D:\\p.sys");
  EXPECT_EQ(Log("wpeutil-path"), "CreatePageFile\n/path=D:\\p.sys\n/size=512\n");
}

TEST_F(WinpeTools, RestoredBootDriveMovesTheTrace) {
  TQ::YLogBase* log = SvcGetGlobalLogger();
  ASSERT_NE(log, nullptr);
  const YString before = log->GetPath();
  YWinpeUtil winpe;
  winpe.SetRestoredBootDrive("D:");
  EXPECT_EQ(std::string(winpe.GetRestoredBootDrive()), "D:");
  EXPECT_EQ(std::string(log->GetPath()), "D:\\kttrace.txt");
  EXPECT_FALSE(fs::exists(LibraryMachine::root() / "wpeutil-path.log"));  // no -drPageFile
  // The logger is the global one and outlives this test, so its trace goes back to the old path.
  log->Move(before);
}

// Each getter throws 36 while its value is unset instead of giving an empty text.
TEST_F(WinpeTools, GettersBeforeTheirSettersGive36) {
  YWinpeUtil winpe;
  EXPECT_EQ(ThrownCode([&] { winpe.GetRestoredBootDrive(); }), 36u);
  EXPECT_EQ(ThrownCode([&] { winpe.GetRestoredSystemHive(); }), 36u);
  winpe.SetRestoredSystemHive("D:\\Windows\\System32\\config\\SYSTEM");
  EXPECT_EQ(std::string(winpe.GetRestoredSystemHive()), "D:\\Windows\\System32\\config\\SYSTEM");
}

}  // namespace
