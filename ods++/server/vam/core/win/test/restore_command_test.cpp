// "ktspeer restore" against the volume agent in ktwinsvc: its words, a
// restore of what the store does not hold, and a tree backed up from one
// agent and restored by a second one, whose machine has empty drives: in
// place (backed up again by the second agent), renamed to another drive,
// and to a drive the machine lacks; crafted stores whose files fail one by
// one, and whose paths aim outside the restored place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"
#include "peer/peer_store.h"
#include "platform/machine.h"
#include "platform/named_streams.h"
#include "platform/win_path.h"
#include "sup/test/support/free_port.h"
#include "sup/test/support/stream_hash.h"
#include "support/crafted_store.h"

namespace {

// Bytes that repeat at no short period, so a piece out of place shows.
std::string Bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 13 + i / 509);
  return bytes;
}

const char kAttributes[] = "user.kt.attributes";
constexpr uint32_t kArchive = 0x20;

class VamRestoreCommandTest : public SecondAgentTest {
 protected:
  void SetUp() override {
    SecondAgentTest::SetUp();
    // The second machine: C: and D: empty.
    fs::create_directories(root_ / "second-machine" / "C");
    fs::create_directories(root_ / "second-machine" / "D");
    std::ofstream(root_ / "second-machine" / "machine.ini") << "[drives]\nC=C\nD=D\n";
    store_ = (root_ / "store").string();
  }

  struct Run {
    int code;
    std::string output;
  };
  // A backup of a file-system object takes about half a minute on the
  // folder drives of the tests, so a run may take several of the host's
  // waits.
  Run Peer(std::vector<std::string> args, const std::string& machine) {
    HostProcess peer(peer_, args, machine);
    int code = -1;
    for (int wait = 0; wait < 6 && code == -1; ++wait) code = peer.WaitForExit();
    return {code, peer.output()};
  }
  Run Restore(std::vector<std::string> args) {
    args.insert(args.begin(), "restore");
    return Peer(args, Machine());
  }

  // C:\data of the first machine: files of 0, 1, 512, 513 and 1 MiB + 1
  // bytes, a read-only hidden file, an empty folder, a hard-linked pair
  // in a folder of its own, a file with two named streams.
  void MakeTree() {
    const fs::path data = root_ / "machine" / "C" / "data";
    fs::create_directories(data / "empty");
    fs::create_directories(data / "deep" / "er");
    for (size_t size : {size_t{0}, size_t{1}, size_t{512}, size_t{513}, size_t{(1 << 20) + 1}}) {
      std::string bytes(size, '\0');
      for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + size) % 26);
      std::ofstream(data / ("f" + std::to_string(size)), std::ios::binary) << bytes;
    }
    std::ofstream(data / "deep" / "er" / "linked", std::ios::binary) << "two names";
    fs::create_hard_link(data / "deep" / "er" / "linked", data / "deep" / "second name");
    const fs::path hidden = data / "hidden";
    std::ofstream(hidden, std::ios::binary) << "hidden text";
    const uint8_t hiddenArchive[4] = {0x22, 0, 0, 0};
    ASSERT_EQ(setxattr(hidden.c_str(), kAttributes, hiddenArchive, 4, 0), 0);
    fs::permissions(hidden, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A folder drive keeps named streams in its machine root's store.
    std::ofstream(data / "streams", std::ios::binary) << "the unnamed stream";
    UseMachine(Machine());
    for (const auto& [name, bytes] : streams_) {
      std::unique_ptr<platform::NamedStreamWriter> writer;
      ASSERT_EQ(platform::OpenNamedStream((data / "streams").string(), name, bytes.size(), &writer),
                0u);
      ASSERT_EQ(writer->Append(reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size())),
                0u);
      ASSERT_EQ(writer->Commit(), 0u);
    }
  }
  // The platform of this process reads the machine's named streams.
  static void UseMachine(const std::string& machine) {
    setenv("KT_MACHINE", machine.c_str(), 1);
    platform::ReloadMachine();
  }

  struct Entry {
    bool directory;
    std::string content;
    int64_t mtime;
    nlink_t links;
    ino_t inode;
    uint32_t attributes;
  };
  static std::map<std::string, Entry> Walk(const fs::path& top) {
    std::map<std::string, Entry> entries;
    for (const auto& item : fs::recursive_directory_iterator(top)) {
      struct stat info {};
      stat(item.path().c_str(), &info);
      Entry entry{fs::is_directory(item.path()), "", info.st_mtime, info.st_nlink, info.st_ino, 0};
      if (!entry.directory) {
        std::ifstream in(item.path(), std::ios::binary);
        entry.content.assign(std::istreambuf_iterator<char>(in), {});
      }
      uint8_t word[4] = {};
      if (getxattr(item.path().c_str(), kAttributes, word, 4) == 4)
        entry.attributes = word[0] | word[1] << 8 | word[2] << 16 | uint32_t{word[3]} << 24;
      entries[fs::relative(item.path(), top).string()] = entry;
    }
    return entries;
  }

  // The same names, kinds and contents, the files' write times and
  // attributes (the archive bit aside, which every header carries); in
  // place also the folders' attributes and the files' link counts.
  static void ExpectSameTree(const std::map<std::string, Entry>& source,
                             const std::map<std::string, Entry>& restored, bool inPlace) {
    ASSERT_EQ(source.size(), restored.size());
    for (const auto& [name, entry] : source) {
      SCOPED_TRACE(name);
      ASSERT_EQ(restored.count(name), 1u);
      const Entry& copy = restored.at(name);
      EXPECT_EQ(copy.directory, entry.directory);
      EXPECT_EQ(copy.content, entry.content);
      if (entry.directory && !inPlace) continue;
      EXPECT_EQ(copy.attributes & ~kArchive, entry.attributes & ~kArchive);
      if (entry.directory) continue;
      EXPECT_EQ(copy.mtime, entry.mtime);
      if (inPlace) EXPECT_EQ(copy.links, entry.links);
    }
  }

  // The first agent's backup of C:\data into the store.
  void BackUp() {
    HostProcess host = StartAgent("INIT,CRITICAL");
    ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    const Run backup = Peer({"backup", target_, "C:\\data", "--store", store_}, Machine());
    ASSERT_EQ(backup.code, 0) << backup.output;
    StopAgent(host);
  }

  // One restore by the second agent; its trace after the run in *trace.
  Run RestoreOnSecond(std::vector<std::string> words, std::string* trace) {
    HostProcess host = StartSecond("INIT,VAM_STRM,CRITICAL");
    EXPECT_TRUE(WaitForTrace("second", "Svc: ktwinsvc is running")) << TraceText("second");
    words.insert(words.begin(), {"restore", secondTarget_});
    words.insert(words.end(), {"--store", store_});
    const Run run = Peer(words, SecondMachine());
    StopSecond(host);
    *trace = TraceText("second");
    return run;
  }

  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }

  std::string store_;
  // One named stream below the unhashed limit, one above 64 KiB.
  const std::vector<std::pair<std::string, std::string>> streams_ = {{"one", Bytes(5, 'o')},
                                                                     {"two", Bytes(70000, 't')}};
};

// Words that name no restore: the usage (2), and nothing is sent.
TEST_F(VamRestoreCommandTest, WordsThatNameNoRestoreGiveTheUsage) {
  const std::vector<std::vector<std::string>> rows = {
      {target_},
      {target_, "C:", "D:", "--to", "E:"},
      {target_, "C:", "--to"},
      {target_, "C:", "--store"},
      {target_, "data"},
      {target_, "C:data"},
      {target_, "C:\\a\\\\b"},
      {target_, "C:", "--to", "r"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row));
    const Run run = Restore(row);
    EXPECT_EQ(run.code, 2) << run.output;
    EXPECT_EQ(run.output.find("logged in"), std::string::npos) << run.output;
  }
}

// A path the store holds no backup of is refused before the agent is
// asked anything.
TEST_F(VamRestoreCommandTest, APathTheStoreDoesNotHoldFailsBeforeTheAgentIsAsked) {
  fs::create_directories(root_ / "store");
  const Run run = Restore({"127.0.0.1:1", "C:\\data", "--store", store_});
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "holds no backup of C:\\data")) << run.output;
  EXPECT_FALSE(Has(run.output, "cannot connect")) << run.output;
}

// In place on an empty C:: the same tree, contents, write times, link
// counts and attributes (the archive bit aside, which every header
// carries), one inode for the linked pair, each file counted once; the
// named streams hold the source's bytes, and the second agent's backup of
// its C: ends each with the source's hash.
TEST_F(VamRestoreCommandTest, InPlaceTheRestoredTreeIsTheBackedUpOne) {
  MakeTree();
  ASSERT_NO_FATAL_FAILURE(BackUp());
  std::string trace;
  const Run run = RestoreOnSecond({"C:\\data"}, &trace);
  ASSERT_EQ(run.code, 0) << run.output << trace;
  EXPECT_TRUE(Has(run.output, "ktspeer: close flags 0\n")) << run.output;
  EXPECT_FALSE(Has(run.output, "ktspeer: file error")) << run.output;

  const auto source = Walk(root_ / "machine" / "C" / "data");
  const auto restored = Walk(root_ / "second-machine" / "C" / "data");
  ASSERT_NO_FATAL_FAILURE(ExpectSameTree(source, restored, true));
  EXPECT_EQ(restored.at("deep/er/linked").inode, restored.at("deep/second name").inode);
  // Every file and folder sent (C:\data itself too) is counted once.
  const std::string sent = "ktspeer: sent the object XML and ";
  const size_t at = run.output.find(sent);
  ASSERT_NE(at, std::string::npos) << run.output;
  const size_t files = std::stoul(run.output.substr(at + sent.size()));
  EXPECT_GE(files, source.size());
  EXPECT_TRUE(Has(run.output, "ktspeer: restored files " + std::to_string(files) + ","))
      << run.output;

  const std::string streams = (root_ / "second-machine" / "C" / "data" / "streams").string();
  UseMachine(SecondMachine());
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListNamedStreams(streams, &names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  for (const auto& [name, bytes] : streams_) {
    std::string copy;
    EXPECT_EQ(platform::ReadNamedStream(streams, name, &copy), 0u) << name;
    EXPECT_TRUE(copy == bytes) << name << ": " << copy.size() << " bytes of " << bytes.size();
  }

  HostProcess host = StartSecond("INIT,CRITICAL");
  ASSERT_TRUE(WaitForTrace("second", "Svc: ktwinsvc is running")) << TraceText("second");
  const Run backup =
      Peer({"backup", secondTarget_, "C:", "--store", (root_ / "second-store").string()},
           SecondMachine());
  StopSecond(host);
  ASSERT_EQ(backup.code, 0) << backup.output << TraceText("second");
  for (const auto& [name, bytes] : streams_)
    EXPECT_TRUE(
        Has(backup.output, "ktspeer: end hash " + StreamHash(bytes) +
                               " C:\\data\\streams windows-win32-stream:4-alternate-data::" + name +
                               ":$DATA " + std::to_string(bytes.size()) + " bytes\n"))
        << name << backup.output;
}

// Several paths: one job and task restore them all, in the order given;
// the folders of the drives share the file systems object's restore.
TEST_F(VamRestoreCommandTest, SeveralPathsRestoreInOneJob) {
  MakeTree();
  fs::create_directories(root_ / "machine" / "C" / "more");
  std::ofstream(root_ / "machine" / "C" / "more" / "note.txt") << "more";
  {
    HostProcess host = StartAgent("INIT,CRITICAL");
    ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    for (const char* path : {"C:\\data", "C:\\more"}) {
      const Run backup = Peer({"backup", target_, path, "--store", store_}, Machine());
      ASSERT_EQ(backup.code, 0) << backup.output;
    }
    StopAgent(host);
  }
  std::string trace;
  const Run run = RestoreOnSecond({"C:\\more", "C:\\data"}, &trace);
  ASSERT_EQ(run.code, 0) << run.output << trace;
  EXPECT_EQ(Count(run.output, "ktspeer: the restore selection and begin phases"), 1u) << run.output;
  // Both folders travel in the one restore of the file systems object.
  EXPECT_EQ(Count(run.output, "ktspeer: close flags 0\n"), 1u) << run.output;
  ASSERT_NO_FATAL_FAILURE(ExpectSameTree(Walk(root_ / "machine" / "C" / "data"),
                                         Walk(root_ / "second-machine" / "C" / "data"), true));
  std::ifstream note(root_ / "second-machine" / "C" / "more" / "note.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "more");
}

// Renamed to D:\r: the same files below D:\r with their times and
// attributes, and each name of the linked pair a file of its own.
TEST_F(VamRestoreCommandTest, RelocatedTheTreeLandsBelowTheTargetWithoutHardLinks) {
  MakeTree();
  ASSERT_NO_FATAL_FAILURE(BackUp());
  std::string trace;
  const Run run = RestoreOnSecond({"C:\\data", "--to", "D:\\r"}, &trace);
  ASSERT_EQ(run.code, 0) << run.output << trace;
  EXPECT_TRUE(Has(run.output, "ktspeer: close flags 0\n")) << run.output;
  EXPECT_TRUE(Has(trace, "Not restoring hardlinks due to move restore")) << trace;
  EXPECT_FALSE(fs::exists(root_ / "second-machine" / "C" / "data"));

  const auto source = Walk(root_ / "machine" / "C" / "data");
  const auto restored = Walk(root_ / "second-machine" / "D" / "r");
  ASSERT_NO_FATAL_FAILURE(ExpectSameTree(source, restored, false));
  EXPECT_NE(restored.at("deep/er/linked").inode, restored.at("deep/second name").inode);
  EXPECT_EQ(restored.at("deep/er/linked").links, 1u);
}

// Renamed to a drive the machine lacks: every file fails with 12023, and
// the volume's warning goes once.
TEST_F(VamRestoreCommandTest, AMissingTargetVolumeIsWarnedOfOnce) {
  MakeTree();
  ASSERT_NO_FATAL_FAILURE(BackUp());
  std::string trace;
  const Run run = RestoreOnSecond({"C:\\data", "--to", "V:\\x"}, &trace);
  EXPECT_EQ(Count(run.output, "ktspeer: warning 12023 "), 1u) << run.output;
  EXPECT_GE(Count(run.output, "ktspeer: file error 12023 "), 2u) << run.output;
  EXPECT_TRUE(Has(trace, "Already sent missing volume warning for volume: ")) << trace;
  EXPECT_TRUE(Has(run.output, "ktspeer: close flags 0\n")) << run.output;
}

// Files no well-formed backup holds, from a store written by hand: each
// fails alone with its status (the drives' container allows file
// failures), is reported once and passed over, and the good file after
// them is restored.
TEST_F(VamRestoreCommandTest, CraftedFilesFailOneByOneWithTheirStatus) {
  PeerStore store(store_);
  PeerStoreObject object;
  object.name = "VM\\C:\\data";
  const auto stream = [&](uint32_t dataType, uint32_t streamType, const std::string& bytes) {
    return CraftedStream(store, dataType, streamType, bytes);
  };
  const auto metadata = [&](const std::string& path, uint32_t count, uint64_t size) {
    return CraftedMetadata(store, path, count, size);
  };
  const auto add = [&](const std::string& key, std::vector<PeerStoreStream> streams) {
    AddCraftedFile(object, key, std::move(streams));
  };
  // An alternate-data stream without a name.
  add("C:\\data\\a-unnamed", {metadata("C:\\data\\a-unnamed", 1, 0), stream(1, 4, "named data")});
  // A backup stream before any metadata.
  add("C:\\data\\b-early", {stream(1, 1, "early"), metadata("C:\\data\\b-early", 1, 5)});
  // Two paths counted, one listed.
  add("C:\\data\\c-links", {metadata("C:\\data\\c-links", 2, 0)});
  // A path that climbs out of the restored folder.
  add("C:\\data\\d-climb", {metadata("C:\\data\\..\\x", 1, 0)});
  add("C:\\data\\z-good", {metadata("C:\\data\\z-good", 1, 4), stream(1, 1, "good")});
  std::string error;
  ASSERT_TRUE(store.Save(object, &error)) << error;

  struct Row {
    std::vector<std::string> words;
    std::vector<std::pair<uint32_t, std::string>> errors;  // status, path
    fs::path good;
  } rows[] = {
      {{"C:\\data"},
       {{12020, "C:\\data\\a-unnamed"},
        {5141, ""},
        {4055, "C:\\data\\c-links"},
        {36, "C:\\data\\..\\x"}},
       root_ / "second-machine" / "C" / "data" / "z-good"},
      {{"C:\\data", "--to", "D:\\r"},
       {{12020, "D:\\r\\a-unnamed"}, {5141, ""}, {36, "C:\\data\\..\\x"}},
       root_ / "second-machine" / "D" / "r" / "z-good"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    std::string trace;
    const Run run = RestoreOnSecond(row.words, &trace);
    EXPECT_EQ(run.code, 0) << run.output << trace;
    for (const auto& [status, path] : row.errors) {
      const std::string line = "ktspeer: file error " + std::to_string(status) + " (";
      const size_t at = run.output.find(line);
      ASSERT_NE(at, std::string::npos) << run.output << trace;
      const size_t end = run.output.find('\n', at);
      EXPECT_EQ(run.output.compare(end - path.size(), path.size(), path), 0) << run.output;
      EXPECT_EQ(Count(run.output, line), 1u) << run.output;
    }
    EXPECT_EQ(Count(run.output, "ktspeer: file error "), row.errors.size()) << run.output;
    std::ifstream good(row.good, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(good), {}), "good") << run.output << trace;
  }
  // A file that failed before its open, or at its path's check, was not
  // made.
  EXPECT_FALSE(fs::exists(root_ / "second-machine" / "C" / "data" / "b-early"));
  EXPECT_FALSE(fs::exists(root_ / "second-machine" / "C" / "x"));
  EXPECT_FALSE(fs::exists(root_ / "second-machine" / "D" / "x"));
  EXPECT_FALSE(fs::exists(root_ / "second-machine" / "D" / "r" / "d-climb"));
}

// A store whose headers name paths outside the restored place, beside good
// files, restored in place and renamed to D:\r: a path that climbs, splits
// at "/", ends in dots or blanks, or lies on the host's own root (in every
// spelling) fails alone with 36, and renamed also every path the rename
// does not move; the good files land; nothing appears in the host folders
// aimed at, nor on the drives but what was restored. A link standing in
// each target that points at a host folder is not written through.
TEST_F(VamRestoreCommandTest, ARestoreWritesNothingOutsideItsTarget) {
  const fs::path second = root_ / "second-machine";
  const fs::path aimed = root_ / "aimed";
  const fs::path linked = root_ / "linked";
  fs::create_directories(aimed);
  fs::create_directories(linked);
  fs::create_directories(second / "C" / "data");
  fs::create_directories(second / "D" / "r");
  fs::create_directory_symlink(linked, second / "C" / "data" / "link");
  fs::create_directory_symlink(linked, second / "D" / "r" / "link");
  // The host folder as the agent's machine spells it on Z:.
  std::string host = aimed.string();
  for (char& c : host)
    if (c == '/') c = '\\';
  const std::string z = "Z:" + host;
  UseMachine(SecondMachine());
  std::string hostVolume, cVolume;
  ASSERT_TRUE(platform::VolumeGuidPath('Z', &hostVolume));
  ASSERT_TRUE(platform::VolumeGuidPath('C', &cVolume));

  struct Row {
    std::string path;     // in the metadata header
    const char* inPlace;  // where it lands in place (below the machine root), or null
    const char* renamed;  // the same renamed to D:\r
  };
  const std::vector<Row> rows = {
      {"C:\\data\\good", "C/data/good", "D/r/good"},
      {"C:\\data\\sub\\good", "C/data/sub/good", "D/r/sub/good"},
      {"c:\\DATA\\Sub\\good-case", "C/data/sub/good-case", "D/r/sub/good-case"},
      // On the object's own volume: in place it is the object's; renamed,
      // the rename does not move it.
      {"C:\\outside\\away", "C/outside/away", nullptr},
      {"\\\\?\\C:\\outside\\away-long", "C/outside/away-long", nullptr},
      {cVolume + "outside\\away-guid", "C/outside/away-guid", nullptr},
      {"C:\\..\\hostile-root", nullptr, nullptr},
      {"C:\\data\\..\\hostile-climb", nullptr, nullptr},
      {"C:\\data\\sub\\..\\..\\hostile-climb2", nullptr, nullptr},
      {"C:\\data\\q/../../hostile-slash", nullptr, nullptr},
      {"C:\\data\\.. \\hostile-blank", nullptr, nullptr},
      {"C:\\data\\...\\hostile-dots", nullptr, nullptr},
      {"C:\\data\\hostile-dot.", nullptr, nullptr},
      {z + "\\hostile-z", nullptr, nullptr},
      {"z" + z.substr(1) + "\\hostile-lower-z", nullptr, nullptr},
      {"\\\\?\\" + z + "\\hostile-long-z", nullptr, nullptr},
      {hostVolume + host.substr(1) + "\\hostile-guid-z", nullptr, nullptr},
      {"Z:" + aimed.string() + "/hostile-slash-z", nullptr, nullptr},
  };
  PeerStore store(store_);
  PeerStoreObject object;
  object.name = "VM\\C:\\data";
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string content = "content " + std::to_string(i);
    // Keys in row order: the good folders come before the case change.
    AddCraftedFile(object, "C:\\data\\f" + std::string(1, char('a' + i)),
                   {CraftedMetadata(store, rows[i].path, 1, content.size()),
                    CraftedStream(store, 1, 1, content)});
  }
  const std::string linkPath = "C:\\data\\link\\through";
  AddCraftedFile(object, "C:\\data\\link",
                 {CraftedMetadata(store, linkPath, 1, 4), CraftedStream(store, 1, 1, "link")});
  std::string error;
  ASSERT_TRUE(store.Save(object, &error)) << error;

  // Every entry below the machine root and the two host folders.
  const auto list = [&] {
    std::set<std::string> entries;
    for (const fs::path& top : {second, aimed, linked})
      for (auto it = fs::recursive_directory_iterator(top);
           it != fs::recursive_directory_iterator(); ++it) {
        entries.insert(it->path().string());
        if (it->is_symlink()) it.disable_recursion_pending();
      }
    return entries;
  };
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed" : "in place");
    const std::set<std::string> before = list();
    std::string trace;
    const Run run = RestoreOnSecond(renamed ? std::vector<std::string>{"C:\\data", "--to", "D:\\r"}
                                            : std::vector<std::string>{"C:\\data"},
                                    &trace);
    EXPECT_EQ(run.code, 0) << run.output << trace;
    std::set<std::string> expected;
    size_t refused = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].path);
      const char* lands = renamed ? rows[i].renamed : rows[i].inPlace;
      if (!lands) {
        ++refused;
        const std::string line = ") " + rows[i].path + "\n";
        const size_t at = run.output.find(line);
        ASSERT_NE(at, std::string::npos) << run.output;
        const size_t start = run.output.rfind('\n', at) + 1;
        EXPECT_EQ(run.output.compare(start, 24, "ktspeer: file error 36 ("), 0)
            << run.output.substr(start, at + line.size() - start);
        continue;
      }
      std::ifstream in(second / lands, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content " + std::to_string(i))
          << run.output << trace;
      for (fs::path part = second / lands; part != second; part = part.parent_path())
        expected.insert(part.string());
    }
    // Through the link nothing goes: the file fails (with whichever error
    // the platform gives), or lands in a folder of the target's own.
    const std::string through = (renamed ? "D:\\r" : "C:\\data") + std::string("\\link\\through");
    const bool linkFailed = Has(run.output, ") " + through + "\n");
    if (!linkFailed) {
      const fs::path landed = second / (renamed ? "D/r" : "C/data") / "link";
      EXPECT_FALSE(fs::is_symlink(landed)) << run.output;
      std::ifstream in(landed / "through", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "link") << run.output;
      expected.insert(landed.string());
      expected.insert((landed / "through").string());
    }
    EXPECT_EQ(Count(run.output, "ktspeer: file error "), refused + (linkFailed ? 1 : 0))
        << run.output;
    EXPECT_TRUE(fs::is_empty(aimed));
    EXPECT_TRUE(fs::is_empty(linked));
    for (const std::string& entry : list()) {
      if (before.count(entry) || expected.count(entry)) continue;
      // The agent's own state may change (beside the drives, and the
      // registry hives in C:\Windows); nothing else on the drives but what
      // was restored.
      const std::string relative = fs::relative(entry, second).string();
      if (relative.rfind("C/Windows/", 0) == 0 || relative == "C/Windows") continue;
      EXPECT_TRUE(relative.rfind("C/", 0) != 0 && relative.rfind("D/", 0) != 0 &&
                  entry.find("hostile") == std::string::npos &&
                  entry.find("away") == std::string::npos)
          << "new entry " << entry;
    }
  }
}

}  // namespace
