// A backup through ktwinsvc and "ktspeer backup" of an NTFS-image drive
// made by scripts/ntfs-fixture, its reruns, and "ktspeer restore" of the
// store onto fresh NTFS images of a second machine, in place and moved:
// every Windows fact the fixture lists comes back (the listing compared
// with diff), but those a moved restore does not make.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"
#include "ods++/server/vam/test/support/run_shell.h"

namespace {

constexpr int kRunMs = 240000;
const char kFixture[] = KT_SOURCE_DIR "/scripts/ntfs-fixture";
const char kNtfsDrives[] =
    "[drives]\nC=C\nE=E\nF=F\n[volume:E]\nntfs=E.ntfs\nsize=16\n[volume:F]\nntfs=F.ntfs\n"
    "size=16\n";

// Where the machine lacks what an NTFS image needs, the reason; else empty.
std::string MissingForNtfsImages() {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  for (const char* tool : {"mkntfs", "ntfs-3g", "fusermount", "python3"})
    if (RunShell(std::string("PATH=$PATH:/usr/sbin:/sbin command -v ") + tool + " >/dev/null")
            .code != 0)
      return std::string("no ") + tool;
  return "";
}

class NtfsRoundTripTest : public SecondAgentTest {
 protected:
  void SetUp() override {
    SecondAgentTest::SetUp();
    for (const fs::path machine : {root_ / "machine", root_ / "second-machine"}) {
      for (const char* drive : {"C", "E", "F"}) fs::create_directories(machine / drive);
      std::ofstream(machine / "machine.ini") << kNtfsDrives;
    }
    store_ = (root_ / "store").string();
  }

  // An agent killed after a failed assertion leaves its images mounted.
  void TearDown() override {
    for (const char* machine : {"machine", "second-machine"})
      for (const char* drive : {"E", "F"})
        RunShell("fusermount -u -q '" + (root_ / machine / drive).string() + "' 2>/dev/null");
    SecondAgentTest::TearDown();
  }

  struct Run {
    int code;
    std::string out;
  };
  Run Peer(const std::vector<std::string>& args, const std::string& machine) {
    HostProcess peer(peer_, args, machine);
    const int code = peer.WaitForExit(kRunMs);
    return {code, peer.output()};
  }
  Run Backup() { return Peer({"backup", target_, "E:", "--store", store_}, Machine()); }

  // The fixture's listing of an image that no process has mounted.
  static std::string ImageFacts(const fs::path& image) {
    const Shell facts = RunShell(std::string(kFixture) + " facts-image '" + image.string() + "'");
    EXPECT_EQ(facts.code, 0) << facts.out;
    return facts.out;
  }
  // The facts of the tree below a folder of the listing, as if it were
  // the top: the lines of "folder/..." without the prefix.
  static std::string Below(const std::string& facts, const std::string& folder) {
    std::istringstream lines(facts);
    std::string out;
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, folder.size() + 1, folder + "/") == 0)
        out += line.substr(folder.size() + 1) + "\n";
    return out;
  }
  // The listing without what a restore does not bring back by design: the
  // metadata header adds the archive bit (and so drops "normal") and
  // carries the write time as the access time.
  static std::string Comparable(const std::string& facts) {
    std::istringstream lines(facts);
    std::string out;
    const std::regex attributes("system.ntfs_attrib_be=([0-9a-f]{8})$");
    const std::regex times("(system.ntfs_times_be=[0-9a-f]{32})[0-9a-f]{16}$");
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_search(line, match, attributes)) {
        char bits[9];
        snprintf(bits, sizeof bits, "%08lx", std::stoul(match[1], nullptr, 16) & ~0xA0ul);
        line = match.prefix().str() + "system.ntfs_attrib_be=" + bits;
      }
      line = std::regex_replace(line, times, "$1");
      out += line + "\n";
    }
    return out;
  }
  // The lines that differ, for a failure message.
  static std::string Diff(const std::string& expected, const std::string& actual) {
    const fs::path a = fs::temp_directory_path() / ("ntfs-expected-" + std::to_string(getpid()));
    const fs::path b = fs::temp_directory_path() / ("ntfs-actual-" + std::to_string(getpid()));
    std::ofstream(a) << expected;
    std::ofstream(b) << actual;
    const std::string diff = RunShell("diff '" + a.string() + "' '" + b.string() + "'").out;
    fs::remove(a);
    fs::remove(b);
    return diff;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
  }

  std::string store_;
};

TEST_F(NtfsRoundTripTest, EveryWindowsFactOfTheDriveComesBackInPlaceAndMostMoved) {
  const std::string missing = MissingForNtfsImages();
  if (!missing.empty()) GTEST_SKIP() << "NTFS images cannot be mounted here: " << missing;
  const fs::path image = root_ / "machine" / "E.ntfs";
  const Shell made = RunShell(std::string(kFixture) + " make '" + image.string() + "' 16 2>&1");
  ASSERT_EQ(made.code, 0) << made.out;
  std::string source = ImageFacts(image);
  ASSERT_TRUE(Has(source, "reparse/junction system.ntfs_reparse_data=")) << source;

  // The backup, an unchanged rerun, and a rerun after one file's DACL
  // changed (written through the agent's own mount of the drive).
  {
    HostProcess host = StartAgent("INIT,CRITICAL");
    ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    const Run first = Backup();
    ASSERT_EQ(first.code, 0) << first.out << TraceText("app");
    EXPECT_FALSE(Has(first.out, "ktspeer: file error")) << first.out;
    EXPECT_TRUE(Has(first.out, "ktspeer: file new E:\\reparse\\junction\\ ")) << first.out;

    const Run unchanged = Backup();
    ASSERT_EQ(unchanged.code, 0) << unchanged.out;
    EXPECT_EQ(Count(unchanged.out, "ktspeer: file "), 0u) << unchanged.out;
    EXPECT_FALSE(Has(unchanged.out, "pieces data-data")) << unchanged.out;

    // The inherited file's descriptor in place of the explicit one.
    const std::string inherited = "acls/inherited system.ntfs_acl=";
    const size_t at = source.find(inherited);
    ASSERT_NE(at, std::string::npos) << source;
    const std::string acl =
        source.substr(at + inherited.size(), source.find('\n', at) - at - inherited.size());
    const fs::path dacl = root_ / "machine" / "E" / "acls" / "explicit";
    const Shell set =
        RunShell("setfattr -h -n system.ntfs_acl -v 0x" + acl + " '" + dacl.string() + "' 2>&1");
    ASSERT_EQ(set.code, 0) << set.out;
    const Run secured = Backup();
    ASSERT_EQ(secured.code, 0) << secured.out;
    EXPECT_EQ(Count(secured.out, "ktspeer: file "), 1u) << secured.out;
    EXPECT_TRUE(Has(secured.out, "ktspeer: file changed E:\\acls\\explicit ")) << secured.out;
    EXPECT_TRUE(Has(secured.out, "ktspeer: 1 files, 13 file bytes ")) << secured.out;
    StopAgent(host);
    const std::string explicitAcl = "acls/explicit system.ntfs_acl=";
    const size_t old = source.find(explicitAcl) + explicitAcl.size();
    source.replace(old, source.find('\n', old) - old, acl);
  }

  // One run of the second agent over fresh images: in place onto E:, then
  // moved to F:\moved.
  std::string trace;
  {
    HostProcess host = StartSecond("INIT,VAM_STRM,CRITICAL");
    ASSERT_TRUE(WaitForTrace("second", "Svc: ktwinsvc is running")) << TraceText("second");
    const Run inPlace = Peer({"restore", secondTarget_, "E:", "--store", store_}, SecondMachine());
    const Run moved = Peer({"restore", secondTarget_, "E:", "--to", "F:\\moved", "--store", store_},
                           SecondMachine());
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.WaitForExit(), 0) << host.output();
    trace = TraceText("second");
    for (const Run* run : {&inPlace, &moved}) {
      EXPECT_EQ(run->code, 0) << run->out << trace;
      EXPECT_TRUE(Has(run->out, "ktspeer: close flags 0\n")) << run->out;
      EXPECT_EQ(Count(run->out, "ktspeer: file error "), 0u) << run->out << trace;
    }
    EXPECT_TRUE(Has(trace, "Not restoring hardlinks due to move restore")) << trace;
  }

  const std::string expected = Comparable(source);
  const std::string inPlace = Comparable(ImageFacts(root_ / "second-machine" / "E.ntfs"));
  EXPECT_EQ(inPlace, expected) << Diff(expected, inPlace);

  // Moved, each name of a linked file is a file of its own, and the moved
  // header keeps no 8.3 name.
  const std::string moved = Below(ImageFacts(root_ / "second-machine" / "F.ntfs"), "moved");
  const auto unlinked = [](const std::string& facts) {
    const std::string named =
        std::regex_replace(facts, std::regex("[^\n]* system.ntfs_dos_name=[0-9a-f]*\n"), "");
    return std::regex_replace(named, std::regex(" \\| links [0-9]+ "), " | links 1 ");
  };
  EXPECT_EQ(unlinked(Comparable(moved)), unlinked(expected))
      << Diff(unlinked(expected), unlinked(Comparable(moved)));
}

}  // namespace
