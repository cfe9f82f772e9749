// "ktspeer backup" against the volume agent in ktwinsvc with a folder drive
// C:: the backup road through the catalog, the job, the task phases and the
// transfer object into the peer's store, the raw pieces beside it, and the
// reruns that continue the store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"
#include "platform/machine.h"
#include "platform/named_streams.h"
#include "sup/test/support/stream_hash.h"

namespace {

std::string Bytes(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 13 + i / 509);
  return data;
}

constexpr int kBackupMs = 240000;

class BackupCommandTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    drive_ = root_ / "machine" / "C";
    store_ = (root_ / "store").string();
    raw_ = (root_ / "raw").string();
  }

  // The drive's files: sizes around the unhashed limit and the 1 MiB part,
  // a read-only hidden file, an empty folder, a hard-linked pair and a file
  // with two named streams.
  void MakeFiles() {
    fs::create_directories(drive_ / "data" / "empty folder");
    for (const auto& [name, size] : files_) Write("data/" + name, Bytes(size, name[0]));
    const std::string hidden = (drive_ / "data" / "hidden").string();
    Write("data/hidden", "hidden and read-only");
    const uint8_t bits[4] = {0x02, 0, 0, 0};  // FILE_ATTRIBUTE_HIDDEN
    ASSERT_EQ(lsetxattr(hidden.c_str(), "user.kt.attributes", bits, sizeof bits, 0), 0);
    ASSERT_EQ(chmod(hidden.c_str(), 0444), 0);
    Write("data/linked", "one file under two names");
    fs::create_hard_link(drive_ / "data" / "linked", drive_ / "data" / "linked too");
    // A folder drive keeps named streams in the machine root's own store,
    // where the agent's platform reads them.
    Write("data/streams", "the unnamed stream");
    setenv("KT_MACHINE", Machine().c_str(), 1);
    platform::ReloadMachine();
    for (const auto& [name, data] : streams_) {
      std::unique_ptr<platform::NamedStreamWriter> writer;
      ASSERT_EQ(platform::OpenNamedStream((drive_ / "data" / "streams").string(), name, data.size(),
                                          &writer),
                0u);
      ASSERT_EQ(writer->Append(reinterpret_cast<const uint8_t*>(data.data()),
                               static_cast<uint32_t>(data.size())),
                0u);
      ASSERT_EQ(writer->Commit(), 0u);
    }
  }

  // The drive's files, then the agent.
  HostProcess StartWithFiles() {
    MakeFiles();
    return StartAgent("INIT,CRITICAL");
  }

  void Write(const std::string& name, const std::string& data) {
    std::ofstream out(drive_ / name, std::ios::binary | std::ios::trunc);
    out << data;
  }

  struct Run {
    int code;
    std::string out;
  };
  Run Backup(const std::string& path, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"backup", target_, path, "--store", store_, "--raw", raw_};
    args.insert(args.end(), options.begin(), options.end());
    HostProcess peer(peer_, args, Machine());
    // The agent builds the file-system filters of every backup from its
    // volume list, which takes half a minute on the stand-in volumes.
    const int code = peer.WaitForExit(kBackupMs);
    return {code, peer.output()};
  }

  static bool Has(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
  }
  // The number pattern's group matches in the printout; -1 without one.
  static long long Figure(const std::string& out, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(out, match, std::regex(pattern))) return -1;
    return std::stoll(match[1]);
  }
  // The printout's entry of a file: its line and the lines of its further
  // names; empty when the run did not list it.
  static std::string Entry(const std::string& out, const std::string& path) {
    for (const char* kind : {"new ", "changed ", "sent "}) {
      size_t at = out.find(std::string("ktspeer: file ") + kind + path + " database id ");
      if (at == std::string::npos) continue;
      size_t end = out.find('\n', at) + 1;
      while (out.compare(end, 16, "ktspeer:   also ") == 0) end = out.find('\n', end) + 1;
      return out.substr(at, end - at);
    }
    return "";
  }
  // The data type, stream type and name of each stream the store index
  // keeps of a file, in order.
  static std::vector<std::string> StoredStreams(const std::string& index, const std::string& path) {
    std::vector<std::string> streams;
    std::istringstream lines(index);
    bool in = false;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string record, a, b, length, hash, name;
      fields >> record;
      if (record == "file")
        in = line.size() > path.size() &&
             line.compare(line.size() - path.size() - 1, std::string::npos, " " + path) == 0;
      if (!in || record != "stream") continue;
      fields >> a >> b >> length >> hash >> name;
      streams.push_back(a + " " + b + " " + name);
    }
    return streams;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::string Index(const std::string& key) const {
    std::ifstream in(fs::path(store_) / "objects" / key, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  const std::vector<std::pair<std::string, size_t>> files_ = {
      {"zero", 0}, {"one", 1}, {"b512", 512}, {"b513", 513}, {"big", 1048577}};
  // One named stream below the unhashed limit, one above it.
  const std::vector<std::pair<std::string, std::string>> streams_ = {{"one", Bytes(5, 'o')},
                                                                     {"two", Bytes(70000, 't')}};
  fs::path drive_;
  std::string store_, raw_;
};

TEST_F(BackupCommandTest, EveryFileArrivesWithItsHashesAndAnUnchangedRerunSendsNone) {
  HostProcess host = StartWithFiles();
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run first = Backup("C:");
  ASSERT_EQ(first.code, 0) << first.out << TraceText("app");
  EXPECT_TRUE(Has(first.out, "ktspeer: backup job selects %Network%\\")) << first.out;
  EXPECT_TRUE(Has(first.out, "\\File Systems\\C:\n")) << first.out;
  // Every file and folder, each data stream's end hash the one md5sum and
  // sha1sum give for the file, the object XML stream checked too.
  for (const char* path : {"C:\\data\\ ", "C:\\data\\empty folder\\ ", "C:\\data\\hidden ",
                           "C:\\data\\linked", "C:\\data\\zero "})
    EXPECT_TRUE(Has(first.out, std::string("ktspeer: file new ") + path)) << path << first.out;
  for (const auto& [name, size] : files_)
    EXPECT_TRUE(Has(first.out, "ktspeer: end hash " + StreamHash(Bytes(size, name[0])) +
                                   " C:\\data\\" + name + " windows-win32-stream:1-data"))
        << name << first.out;
  EXPECT_TRUE(std::regex_search(
      first.out, std::regex("ktspeer: end hash [0-9a-f]{72} \\(object\\) object:xml [0-9]+ bytes")))
      << first.out;
  // Each file once, under its drive letter: the volume's GUID path names
  // the same volume.
  for (const auto& [name, size] : files_)
    EXPECT_EQ(Count(first.out, "ktspeer: file new C:\\data\\" + name + " "), 1u)
        << name << first.out;
  EXPECT_EQ(Count(first.out, "ktspeer: file new C:\\data\\linked too "), 1u) << first.out;
  EXPECT_FALSE(Has(first.out, "\\?\\Volume{")) << first.out;
  EXPECT_FALSE(Has(first.out, "hashes to ")) << first.out;
  // The raw file: the replies' pieces, as many bytes as the printout says.
  const long long pieceBytes = Figure(first.out, "held\\), ([0-9]+) piece bytes");
  ASSERT_GT(pieceBytes, 0) << first.out;
  std::vector<fs::path> raws;
  for (const auto& entry : fs::directory_iterator(raw_)) raws.push_back(entry.path());
  ASSERT_EQ(raws.size(), 1u);
  EXPECT_EQ(raws[0].filename(), "VM%5CC%3A");
  EXPECT_EQ(static_cast<long long>(fs::file_size(raws[0])), pieceBytes);
  const std::string index = Index("VM%5CC%3A");
  ASSERT_TRUE(Has(index, "ktspeer-store 1\nobject VM\\C:\ncommit {")) << index;
  EXPECT_TRUE(Has(index, " C:\\data\\big\n")) << index;
  EXPECT_TRUE(Has(index, "\nend\n")) << index;

  // The hard-linked pair is two files, each with its data, whose metadata
  // header lists its own name first and the other name after it; the store
  // keeps both names, and every file with a further name is multi-path.
  const std::string linked = StreamHash("one file under two names");
  for (const auto& [name, other] : std::vector<std::pair<std::string, std::string>>{
           {"linked", "linked too"}, {"linked too", "linked"}}) {
    const std::string entry = Entry(first.out, "C:\\data\\" + name);
    EXPECT_EQ(entry.substr(entry.find('\n') + 1), "ktspeer:   also C:\\data\\" + other + "\n")
        << name << first.out;
    EXPECT_TRUE(Has(first.out, "ktspeer: end hash " + linked + " C:\\data\\" + name +
                                   " windows-win32-stream:1-data 24 bytes\n"))
        << name << first.out;
  }
  EXPECT_TRUE(Has(index, " C:\\data\\linked\n")) << index;
  EXPECT_TRUE(Has(index, " C:\\data\\linked%20too\n")) << index;
  EXPECT_EQ(Figure(first.out, "multiPathFiles ([0-9]+)"),
            static_cast<long long>(Count(first.out, "ktspeer:   also ")))
      << first.out;
  // The named streams follow the file's data, each ending with the hash of
  // its own bytes, and the store keeps them by name.
  EXPECT_TRUE(Has(Entry(first.out, "C:\\data\\streams"), " streams 5\n")) << first.out;
  EXPECT_EQ(
      StoredStreams(index, "C:\\data\\streams"),
      (std::vector<std::string>{"3 0 -", "1 3 -", "1 1 -", "1 4 :one:$DATA", "1 4 :two:$DATA"}))
      << index;
  for (const auto& [name, data] : streams_) {
    const std::string header = ":" + name + ":$DATA";
    EXPECT_TRUE(Has(first.out, "ktspeer: end hash " + StreamHash(data) +
                                   " C:\\data\\streams windows-win32-stream:4-alternate-data:" +
                                   header + " " + std::to_string(data.size()) + " bytes\n"))
        << name << first.out;
    EXPECT_TRUE(Has(index, "\nstream 1 4 " + std::to_string(data.size()) + " " + StreamHash(data) +
                               " " + header + "\n"))
        << name << index;
  }

  const long long listed = Figure(first.out, "ktspeer: ([0-9]+) files, ");
  const Run unchanged = Backup("C:");
  ASSERT_EQ(unchanged.code, 0) << unchanged.out;
  EXPECT_TRUE(Has(unchanged.out, "ktspeer: the agent continues commit ")) << unchanged.out;
  EXPECT_EQ(Count(unchanged.out, "ktspeer: file "), 0u) << unchanged.out;
  EXPECT_EQ(Figure(unchanged.out, "pieces data-data ([0-9]+)"), -1) << unchanged.out;
  EXPECT_EQ(Figure(unchanged.out, "unchangedFiles ([0-9]+)"), listed) << unchanged.out;
  StopAgent(host);
}

TEST_F(BackupCommandTest, AnEditACopyAndADeletionAreAllARerunSends) {
  HostProcess host = StartWithFiles();
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run first = Backup("C:");
  ASSERT_EQ(first.code, 0) << first.out << TraceText("app");
  std::smatch id;
  ASSERT_TRUE(std::regex_search(
      first.out, id, std::regex("ktspeer: file new C:\\\\data\\\\b512 database id ([0-9]+)")))
      << first.out;

  Write("data/one", "2");
  fs::copy_file(drive_ / "data" / "big", drive_ / "data" / "big copy");
  fs::remove(drive_ / "data" / "b512");
  const Run second = Backup("C:");
  ASSERT_EQ(second.code, 0) << second.out;
  EXPECT_TRUE(Has(second.out, "ktspeer: file changed C:\\data\\one ")) << second.out;
  EXPECT_TRUE(Has(second.out, "ktspeer: file new C:\\data\\big copy ")) << second.out;
  // Of the files only these two, and their folder, whose entries changed.
  EXPECT_EQ(
      Count(second.out, "ktspeer: file new C:\\") + Count(second.out, "ktspeer: file changed C:\\"),
      3u)
      << second.out;
  // The copy's 1 MiB part is held; its tail and the metadata travel.
  EXPECT_GE(Figure(second.out, "received, ([0-9]+) held"), 1048576) << second.out;
  EXPECT_EQ(Count(second.out, "ktspeer: removed C:\\"), 1u) << second.out;
  EXPECT_TRUE(Has(second.out, "ktspeer: removed C:\\data\\b512 database id " + id[1].str() + "\n"))
      << second.out;
  const std::string index = Index("VM%5CC%3A");
  EXPECT_FALSE(Has(index, " C:\\data\\b512\n")) << index;
  EXPECT_TRUE(Has(index, " C:\\data\\big%20copy\n")) << index;
  StopAgent(host);
}

TEST_F(BackupCommandTest, AFolderBelowTheDriveIsAnObjectOfItsOwn) {
  HostProcess host = StartWithFiles();
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run folder = Backup("c:/data/");
  ASSERT_EQ(folder.code, 0) << folder.out << TraceText("app");
  EXPECT_TRUE(Has(folder.out, "\\File Systems\\C:\\data\n")) << folder.out;
  EXPECT_TRUE(Has(folder.out, "ktspeer: file new C:\\data\\b513 ")) << folder.out;
  EXPECT_FALSE(Has(folder.out, "C:\\Windows")) << folder.out;
  EXPECT_TRUE(Has(Index("VM%5CC%3A%5Cdata"), "object VM\\C:\\data\n"));
  EXPECT_TRUE(fs::exists(fs::path(raw_) / "VM%5CC%3A%5Cdata"));
  StopAgent(host);
}

TEST_F(BackupCommandTest, AReturnThatFailsAfterTheEndFailsTheBackupAndKeepsTheStore) {
  HostProcess host = StartWithFiles();
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  // The sender's returns fail once the agent has ended the pieces: the
  // answers of the last batch never reach it.
  const Run failed = Backup("c:/data/", {"-peer.failReturnAfterEnd=1117"});
  EXPECT_NE(failed.code, 0) << failed.out;
  EXPECT_TRUE(Has(failed.out, "ktspeer: pulling the pieces failed: status 1117")) << failed.out;
  EXPECT_FALSE(Has(failed.out, "ktspeer: the store holds")) << failed.out;
  EXPECT_FALSE(Has(Index("VM%5CC%3A%5Cdata"), "commit ")) << "no commit recorded";
  // Nothing was taken as done: the next run backs the folder up whole.
  const Run again = Backup("c:/data/");
  ASSERT_EQ(again.code, 0) << again.out << TraceText("app");
  EXPECT_TRUE(Has(again.out, "ktspeer: file new C:\\data\\b513 ")) << again.out;
  StopAgent(host);
}

}  // namespace
