// The partial files of a SQL Server database through ktwinsvc and ktspeer,
// over the machine of scripts/app-machine DIR sql, where the writer reports
// F:\SQL\db1.mdf with the ranges 0:4096,1048576:8192 after the snapshot of
// a differential backup: the differential sends those ranges alone and
// saves them in the object XML, and a restore of the full backup and then
// of the differential gives the changed file back.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ods++/server/vam/test/support/app_machine_test.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/text_files.h"

namespace {

constexpr int kRunMs = 240000;
const char kLevels[] = "INIT,CRITICAL,VAM,VAM_VSS,SQL";
const char kDb1[] = "SQL Server/MSSQLSERVER/db1";
constexpr uint64_t kSecond = 1048576;  // the second range's offset

class SqlPartialCommandTest : public AppMachineTest {
 protected:
  void SetUp() override {
    AppMachineTest::SetUp();
    MakeMachine("sql");
  }

  Run Peer(const std::vector<std::string>& args) { return Ktspeer(args, kRunMs); }
  fs::path Mdf() const { return machine_ / "F" / "SQL" / "db1.mdf"; }
  // Writes the bytes into the file at the offset, keeping the rest.
  static void Poke(const fs::path& file, uint64_t offset, const std::string& bytes) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(std::streamoff(offset));
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  // MD5 then SHA-1 of what the shell command prints, as an end hash.
  static std::string Hash(const std::string& command) {
    const std::string md5 = RunShell(command + " | md5sum | cut -d' ' -f1").out;
    const std::string sha1 = RunShell(command + " | sha1sum | cut -d' ' -f1").out;
    return md5.substr(0, 32) + sha1.substr(0, 40);
  }
  std::string RangesHash() const {
    const std::string dd = "dd status=none if='" + Mdf().string() + "' bs=4096";
    return Hash("( " + dd + " count=1; " + dd + " skip=256 count=2 )");
  }
  std::string WholeHash() const { return Hash("cat '" + Mdf().string() + "'"); }
  static std::string EndHash(const std::string& hash) {
    return "ktspeer: end hash " + hash + " F:\\SQL\\db1.mdf windows-win32-stream:1-data";
  }
  // db1's object XML of the run written to DIR.
  static fs::path Db1Xml(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.find("db1") != std::string::npos) return entry.path();
    }
    return fs::path();
  }
  static std::string XPath(const fs::path& file, const std::string& expression) {
    return XmlXPath(file.string(), expression);
  }
};

TEST_F(SqlPartialCommandTest, ADifferentialSendsTheChangedRangesAndTheChainRestoresTheFile) {
  const std::string original = Read(Mdf());
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run full = Peer({"backup", target_, kDb1, "--store", store_});
  ASSERT_EQ(full.code, 0) << full.output << TraceText("app");
  EXPECT_NE(full.output.find(EndHash(WholeHash())), std::string::npos) << full.output;
  const std::string fullStore = (root_ / "store-full").string();
  ASSERT_EQ(RunShell("cp -a '" + store_ + "' '" + fullStore + "'").code, 0);

  // Changes inside both ranges, one across the end of the first.
  Poke(Mdf(), 100, "first change");
  Poke(Mdf(), 4090, "XXXXXX");
  Poke(Mdf(), kSecond + 8000, "second change");
  const std::string changed = Read(Mdf());
  const fs::path xml = root_ / "xml";
  const Run differential =
      Peer({"backup", target_, kDb1, "--store", store_, "--differential", "--xml", xml.string()});
  ASSERT_EQ(differential.code, 0) << differential.output << TraceText("app");
  // 12288 bytes: the two ranges of the file, in order.
  EXPECT_NE(differential.output.find(EndHash(RangesHash())), std::string::npos)
      << RangesHash() << "\n"
      << differential.output;
  const fs::path saved = Db1Xml(xml);
  ASSERT_FALSE(saved.empty()) << differential.output;
  const std::string file = "/Object/OffsetFiles/OffsetFile";
  EXPECT_EQ(XPath(saved, "count(" + file + ")"), "1") << Read(saved);
  EXPECT_EQ(XPath(saved, "string(" + file + "/@Path)"), "f:\\sql\\db1.mdf") << Read(saved);
  EXPECT_EQ(XPath(saved, "string(" + file + "/@Component)"), "KTHOST\\db1");
  EXPECT_EQ(XPath(saved, "string(" + file + "/@Offsets)"), "0:4096,1048576:8192");
  // The ranges are the last child of the document.
  EXPECT_EQ(XPath(saved, "name(/Object/*[last()])"), "OffsetFiles") << Read(saved);
  StopAgent(host);

  // A fresh machine, restored from the full backup, then from the
  // differential.
  fs::remove_all(machine_);
  MakeMachine("sql");
  ASSERT_EQ(Read(Mdf()), original);
  HostProcess again = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << again.output() << TraceText("app");
  const Run first = Peer({"restore", target_, kDb1, "--store", fullStore});
  ASSERT_EQ(first.code, 0) << first.output << TraceText("app");
  ASSERT_EQ(Read(Mdf()), original);
  const fs::path afterFull = root_ / "after-full.mdf";
  fs::copy_file(Mdf(), afterFull);
  const Run second = Peer({"restore", target_, kDb1, "--store", store_});
  ASSERT_EQ(second.code, 0) << second.output << TraceText("app");
  // Without the file on disk there is nothing to write the ranges into:
  // the file fails with the file layer's error, which ends the object
  // (file failures are not allowed here), and nothing is made in its place.
  const fs::path copy = root_ / "after-differential.mdf";
  fs::rename(Mdf(), copy);
  const Run missing = Peer({"restore", target_, kDb1, "--store", store_});
  EXPECT_NE(missing.output.find("ktspeer: closing the object failed"), std::string::npos)
      << missing.output;
  EXPECT_FALSE(fs::exists(Mdf()));
  EXPECT_NE(TraceText("app").find("Failed to open file path F:\\SQL\\db1.mdf for with differential "
                                  "restore semantics. "),
            std::string::npos);
  fs::rename(copy, Mdf());
  StopAgent(again);
  // Equal by md5sum to the file as the differential backed it up.
  const fs::path changedCopy = root_ / "changed.mdf";
  Write(changedCopy, changed);
  EXPECT_EQ(WholeHash(), Hash("cat '" + changedCopy.string() + "'"));
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("File is open for differential restore at path F:\\SQL\\db1.mdf"),
            std::string::npos);
  // Every byte that differs from the full's restore lies inside a range.
  const std::string listed = RunShell("cmp -l '" + afterFull.string() + "' '" + Mdf().string() +
                                      "' | awk '{print $1 - 1}'")
                                 .out;
  std::istringstream offsets(listed);
  uint64_t offset = 0;
  size_t count = 0;
  while (offsets >> offset) {
    ++count;
    EXPECT_TRUE(offset < 4096 || (offset >= kSecond && offset < kSecond + 8192)) << offset;
  }
  EXPECT_GT(count, 0u);
}

TEST_F(SqlPartialCommandTest, WithoutPartialFilesADifferentialSendsTheFilesWhole) {
  const fs::path writers = machine_ / "vss" / "writers.xml";
  std::string text = Read(writers);
  const size_t partial = text.find("   <partial ");
  ASSERT_NE(partial, std::string::npos);
  text.erase(partial, text.find('\n', partial) + 1 - partial);
  Write(writers, text);
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run full = Peer({"backup", target_, kDb1, "--store", store_});
  ASSERT_EQ(full.code, 0) << full.output << TraceText("app");
  Poke(Mdf(), 100, "a change");
  const fs::path xml = root_ / "xml";
  const Run differential =
      Peer({"backup", target_, kDb1, "--store", store_, "--differential", "--xml", xml.string()});
  ASSERT_EQ(differential.code, 0) << differential.output << TraceText("app");
  EXPECT_NE(differential.output.find(EndHash(WholeHash())), std::string::npos)
      << differential.output;
  const fs::path saved = Db1Xml(xml);
  ASSERT_FALSE(saved.empty()) << differential.output;
  EXPECT_EQ(XPath(saved, "count(/Object/OffsetFiles)"), "1") << Read(saved);
  EXPECT_EQ(XPath(saved, "count(/Object/OffsetFiles/*)"), "0") << Read(saved);
  StopAgent(host);
}

}  // namespace
