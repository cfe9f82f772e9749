// TQ::YPendingRename over the machine's registry, the boot that carries the
// pairs out, and the operating-system layer's callers.
#include "sup++/win/y_pending_rename.h"

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/handles.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_file_util.h"
#include "sup/file/file_api.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/pending_renames.h"
#include "sup/test/support/shell_output.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_file.h"

namespace {

using TQ::YString;

// Queues renames and deletions for the next start of the machine and checks the registry values
// that hold them. Commit appends pairs of strings, a source and a target, where an empty target
// means deletion. The tests stop the library or flush the registry first and then read the SYSTEM
// hive with host tools, so they see what reached the disk. The path uses the numbered control set
// because a hive file has no CurrentControlSet, which exists in the live registry alone.
const char kSessionManager[] = "\\ControlSet001\\Control\\Session Manager";

// One REG_MULTI_SZ value of a hivexregedit export: whether it is there,
// and its strings (empty ones kept).
struct ExportedStrings {
  // Tells a value that is absent from one that is present but empty. A failed commit leaves the
  // second kind.
  bool present = false;
  std::vector<std::string> strings;
};

// Each test runs on a library start of its own; what it committed is read
// from the SYSTEM hive file once the library is down.
class PendingRename : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    // Reached after a successful start alone, as the assertion above leaves SetUp otherwise, so
    // Stop does not shut down a library that is not running.
    running_ = true;
  }
  void TearDown() override {
    Stop();
    LibraryMachine::Remove();
  }

  // Tests call this before reading the hive and TearDown calls it again. The flag turns the second
  // call into nothing.
  void Stop() {
    if (running_) SvcDeinitialize(kFlags);
    running_ = false;
  }
  static std::string Host(const std::string& name) {
    return (LibraryMachine::root() / "C" / name).string();
  }
  static void MakeFile(const std::string& name, const std::string& content) {
    std::ofstream(Host(name)) << content;
  }
  static std::string SystemHive() {
    // Both parts are quoted for the shell, since the key name contains a space.
    return "'" + Host("Windows/System32/config/SYSTEM") + "' '" + kSessionManager + "'";
  }
  // The value's raw bytes as hivexregedit exports them.
  static ExportedStrings Exported(const std::string& value) {
    ExportedStrings out;
    std::istringstream lines(ShellOutput("hivexregedit --export " + SystemHive()));
    // The closing quote belongs to the match: without it, a search for PendingFileRenameOperations
    // would also hit the value whose name has a 2 at the end.
    const std::string head = "\"" + value + "\"=hex(7):";
    std::string line, hex;
    while (std::getline(lines, line)) {
      if (line.compare(0, head.size(), head) != 0) continue;
      out.present = true;
      hex = line.substr(head.size());
      // Long values go on over lines ending in "\".
      while (!hex.empty() && hex.back() == '\\' && std::getline(lines, line)) {
        hex.pop_back();
        // The continuation may begin with spaces. They do no harm, because stoul skips leading
        // white space.
        hex += line;
      }
      break;
    }
    std::u16string data;
    std::istringstream bytes(hex);
    std::string low, high;
    // Two bytes at a time make one UTF-16 unit, low byte first: "5c,00" becomes 0x005C, a
    // backslash. With an empty hex text the loop does not run and the list stays empty.
    while (std::getline(bytes, low, ',') && std::getline(bytes, high, ','))
      data.push_back(char16_t(std::stoul(low, nullptr, 16) | (std::stoul(high, nullptr, 16) << 8)));
    out.strings = MultiStrings(data);
    return out;
  }
  static std::vector<std::string> Strings(
      const std::string& value = "PendingFileRenameOperations") {
    return Exported(value).strings;
  }
  static std::string HiveGet(const std::string& value) {
    // The error output is included, so for an absent value the tool's message becomes the text to
    // compare.
    return ShellOutput("hivexget " + SystemHive() + " " + value + " 2>&1");
  }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
  bool running_ = false;
};

TEST_F(PendingRename, ACommitAppendsWindowsFormAndTheBootCarriesItOut) {
  // This pair is already in the registry before the object commits, so the commit has to append
  // behind it and not replace it.
  TQ::YFileUtil::MoveFileAtReboot("C:\\n.tmp", "C:\\n.txt");
  MakeFile("a.txt", "a");
  MakeFile("b.tmp", "new");
  MakeFile("b.txt", "old");
  {
    TQ::YPendingRename pending;
    // An empty target asks for deletion.
    pending += std::make_pair(YString("C:\\a.txt"), YString());
    pending += std::make_pair(YString("C:\\b.tmp"), YString("C:\\b.txt"));
    pending += std::make_pair(YString("\\\\?\\Volume{1}\\c.tmp"), YString());
    EXPECT_EQ(pending.GetPendingRenameCount(), 3u);
    pending.Commit();
    // A commit empties the queue, and the count of 3 covers this object's own pairs, not the one
    // queued by MoveFileAtReboot.
    EXPECT_EQ(pending.GetPendingRenameCount(), 0u);
    EXPECT_EQ(pending.GetLastCommittedCount(), 3u);
  }
  Stop();
  EXPECT_EQ(HiveGet("AllowProtectedRenames"), "1\n");
  EXPECT_EQ(Strings(), (std::vector<std::string>{
                           "\\??\\C:\\n.tmp", "!\\??\\C:\\n.txt", "\\??\\C:\\a.txt", "",
                           "\\??\\C:\\b.tmp", "!\\??\\C:\\b.txt", "\\??\\Volume{1}\\c.tmp", ""}));

  // The boot deletes a.txt and moves b.tmp over the existing b.txt. The source n.tmp was not
  // created, and the other pairs are carried out all the same.
  platform::BootMachine();
  EXPECT_FALSE(std::filesystem::exists(Host("a.txt")));
  EXPECT_FALSE(std::filesystem::exists(Host("b.tmp")));
  std::ifstream in(Host("b.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  // The boot changed the registry, so it is flushed before the hive file is read again. The value
  // must be gone, or the pairs would run at another start.
  ASSERT_EQ(platform::FlushRegistry(), 0u);
  EXPECT_FALSE(Exported("PendingFileRenameOperations").present);
}

TEST_F(PendingRename, PairsBeyondOneMebibyteGoOnInTheNextValueWhole) {
  const std::string longName(2000, 'x');
  {
    TQ::YPendingRename pending;
    // A source takes about 2010 UTF-16 units and its target about a dozen, so a pair needs roughly
    // 4 KB. Three hundred of them come to about 1.2 million bytes, more than the 1,048,576 of one
    // mebibyte.
    for (int i = 0; i < 300; ++i)
      pending += std::make_pair(YString(("C:\\" + std::to_string(i) + longName).c_str()),
                                YString(("C:\\t" + std::to_string(i)).c_str()));
    pending.Commit();
  }
  Stop();
  const std::vector<std::string> first = Strings();
  const std::vector<std::string> second = Strings("PendingFileRenameOperations2");
  ASSERT_FALSE(second.empty());
  // An even number of strings means that no pair was split between the two values.
  EXPECT_EQ(first.size() % 2, 0u);
  EXPECT_EQ(first.size() + second.size(), 600u);
  // The second value must go on exactly where the first one stopped. If the first held 518
  // strings, that is 259 pairs, the second begins with the pair numbered 259.
  EXPECT_EQ(second[0], "\\??\\C:\\" + std::to_string(first.size() / 2) + longName);
  EXPECT_EQ(second[1], "!\\??\\C:\\t" + std::to_string(first.size() / 2));
}

TEST_F(PendingRename, AFailedCommitPutsEveryValueBack) {
  TQ::YFileUtil::DeleteFileAtReboot("C:\\kept.txt");
  // The hive file is read while the library is still running, so the registry has to be flushed to
  // it first.
  ASSERT_EQ(platform::FlushRegistry(), 0u);
  const std::vector<std::string> before = Strings();
  const std::string allowedBefore = HiveGet("AllowProtectedRenames");
  ASSERT_EQ(before, (std::vector<std::string>{"\\??\\C:\\kept.txt", ""}));
  {
    TQ::YPendingRename pending;
    const std::string longName(3000, 'y');
    // Two hundred deletions of about 6 KB each exceed one mebibyte, so the second value is
    // involved in the commit and in its undoing.
    for (int i = 0; i < 200; ++i)
      pending += YString(("C:\\" + std::to_string(i) + longName).c_str());
    // Writes of this single value are refused, while the values that hold the pairs can still be
    // written. The commit therefore has to restore them when it fails.
    platform::RefuseRegistryValueWrites(u"AllowProtectedRenames", ERROR_ACCESS_DENIED);
    const TQ::YError error = Thrown([&] { pending.Commit(); });
    // The refusal is lifted as soon as the error is caught, so it does not affect the shutdown or
    // later tests.
    platform::RefuseRegistryValueWrites(nullptr, 0);
    EXPECT_EQ(error.GetOriginalCcode(), uint32_t(ERROR_ACCESS_DENIED));
  }
  Stop();
  EXPECT_EQ(Strings(), before);
  EXPECT_EQ(HiveGet("AllowProtectedRenames"), allowedBefore);
  // Absent before the commit, so back as an empty value.
  const ExportedStrings second = Exported("PendingFileRenameOperations2");
  EXPECT_TRUE(second.present);
  EXPECT_TRUE(second.strings.empty());
}

TEST_F(PendingRename, RemovingAPathKeepsTheOtherPairsAndConcurrentCommits) {
  MakeFile("held.txt", "h");
  HANDLE held = nullptr;
  // The share mode 0 refuses other opens of the file, including one for deletion, while this
  // handle is open.
  ASSERT_EQ(platform::Files()->CreateFile("C:\\held.txt", platform::GENERIC_READ, 0,
                                          platform::OPEN_EXISTING, 0, &held),
            0u);
  TQ::YFileUtil::MoveFileAtReboot("C:\\one.tmp", "C:\\one.txt");
  // The call reports success although the file is still there: the deletion has been queued for
  // the next start.
  EXPECT_EQ(SvcGetRidOfTargetFile(0, "C:\\held.txt"), 0u);
  EXPECT_TRUE(std::filesystem::exists(Host("held.txt")));
  TQ::YFileUtil::MoveFileAtReboot("C:\\two.tmp", "C:\\two.txt");
  ASSERT_EQ(platform::FlushRegistry(), 0u);
  EXPECT_EQ(Strings(), (std::vector<std::string>{"\\??\\C:\\one.tmp", "!\\??\\C:\\one.txt",
                                                 "\\??\\C:\\held.txt", "", "\\??\\C:\\two.tmp",
                                                 "!\\??\\C:\\two.txt"}));

  // The other thread appends to the same value while the main thread removes a path from it. Both
  // read the value, change it and write it back, so without a common lock one would overwrite the
  // other's work.
  std::thread other([] {
    for (int i = 0; i < 20; ++i) {
      TQ::YPendingRename pending;
      pending += YString(("C:\\other" + std::to_string(i)).c_str());
      pending.Commit();
    }
  });
  EXPECT_EQ(SvcExtRemoveDefferedDeletePath(0, "C:\\held.txt"), 0u);
  // The thread must have finished before the library is stopped and the strings are counted.
  other.join();
  platform::CloseHandle(held);
  Stop();
  const std::vector<std::string> all = Strings();
  EXPECT_EQ(std::count(all.begin(), all.end(), "\\??\\C:\\held.txt"), 0);
  // The two renames give 4 strings and the 20 deletions give 2 each, so 40. The pair of held.txt
  // must be gone as a whole, with its empty target.
  ASSERT_EQ(all.size(), 4u + 40u);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4),
            (std::vector<std::string>{"\\??\\C:\\one.tmp", "!\\??\\C:\\one.txt",
                                      "\\??\\C:\\two.tmp", "!\\??\\C:\\two.txt"}));
  // Found exactly once: a count of 0 would mean a lost commit, and 2 a repeated one.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(std::count(all.begin(), all.end(), "\\??\\C:\\other" + std::to_string(i)), 1);
}

}  // namespace

namespace {

// A living object's mutex pins its lock for good: the shutdown reports the
// lock and goes on instead of waiting for the pin to go.
TEST_F(PendingRename, ShutdownReturnsWhileOneLives) {
  {
#if defined(__SANITIZE_ADDRESS__)
    // What it holds outside the library's blocks outlives the process.
    __lsan::ScopedDisabler leaks;
#endif
    // The object is left undeleted on purpose, so it still holds its mutex when the library shuts
    // down.
    auto* living = new TQ::YPendingRename();
    *living += YString("C:\\later.txt");
  }
  // Created after the object and before the shutdown, so the report about the lock is captured.
  // TearDown then finds the library already stopped.
  TraceCapture trace({CRITICAL});
  Stop();
  EXPECT_TRUE(trace.Contains(
      "Sup: The semaphore YMutex lock is still in use (referenced 1 times), left to its owner"));
  // Its memory went with the library's tracked blocks.
}

}  // namespace
