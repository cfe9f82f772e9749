// The peer's store: the index text and its reader, removals, the content
// files and an object's index on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "peer/peer_store.h"

namespace {

namespace fs = std::filesystem;

// Both are 72 lowercase hex digits, the form the store takes as a hash; the directory test below
// has capitals and a 73rd character refused. They are not the real hashes of the data stored under
// them.
const std::string kHashA(72, 'a');
const std::string kHashB = std::string(71, 'b') + "0";

// The names are chosen to need escaping: a path with blanks, a percent sign and a line feed, and a
// stream named "-". The broken-index cases replace pieces of this object's text by exact wording,
// so a number changed here has to be changed there too.
PeerStoreObject Sample() {
  PeerStoreObject object;
  object.name = "VM\\C:";
  object.commitId = "{00001001-06EB229B-3CFF187A-00000003}";
  object.lastSequenceId = 812;
  object.nextDatabaseId = 9;
  object.components = {{1814, 0, "System State"}, {1702, 3, "Writer A"}};
  object.objectStreams.push_back({0, 1, 10, kHashA, "", {{0, 10, kHashA}}});
  PeerStoreFile& file = object.files["C:\\odd %name\n with-blanks"];
  file.databaseId = 7;
  file.size = 1048577;
  file.attributes = 0x27;
  file.streams.push_back({3, 0, 150, kHashB, "", {{0, 150, kHashB}}});
  // The parts join without a gap: the first covers bytes 0 to 1048575, the second the one byte at
  // 1048576, which adds up to the stream's 1048577.
  file.streams.push_back(
      {1, 1, 1048577, kHashA, "-", {{0, 1048576, kHashB}, {1048576, 1, kHashA}}});
  object.files["C:\\a"].streams.push_back({3, 0, 0, kHashA, "stream:name", {}});
  return object;
}

TEST(PeerStoreTest, TheIndexTextReadsBackAsWritten) {
  const PeerStoreObject written = Sample();
  const std::string text = PeerStoreFormat(written);
  // Escaped fields stay one field each, one record a line.
  EXPECT_NE(text.find("file 7 1048577 39 C:\\odd%20%25name%0A%20with-blanks\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" %2D\n"), std::string::npos) << text;
  PeerStoreObject read;
  std::string error;
  ASSERT_TRUE(PeerStoreParse(text, &read, &error)) << error;
  // Formatting what was read must give the same text, which also covers written fields that are
  // not compared one by one below.
  EXPECT_EQ(PeerStoreFormat(read), text);
  EXPECT_EQ(read.name, written.name);
  EXPECT_EQ(read.commitId, written.commitId);
  EXPECT_EQ(read.lastSequenceId, 812u);
  EXPECT_EQ(read.nextDatabaseId, 9u);
  ASSERT_EQ(read.files.size(), 2u);
  const PeerStoreFile& file = read.files.at("C:\\odd %name\n with-blanks");
  ASSERT_EQ(file.streams.size(), 2u);
  EXPECT_EQ(file.streams[1].name, "-");
  EXPECT_EQ(file.streams[1].parts[1].offset, 1048576u);
  EXPECT_EQ(read.files.at("C:\\a").streams[0].name, "stream:name");
  ASSERT_EQ(read.objectStreams.size(), 1u);
  ASSERT_EQ(read.components.size(), 2u);
  EXPECT_EQ(read.components[1].classId, 1702u);
  EXPECT_EQ(read.components[1].subClassId, 3u);
  EXPECT_EQ(read.components[1].name, "Writer A");

  // An index written before the scan path was kept reads without it.
  std::string older = text;
  for (size_t at; (at = older.find("component ")) != std::string::npos;)
    older.erase(at, older.find('\n', at) + 1 - at);
  ASSERT_TRUE(PeerStoreParse(older, &read, &error)) << error;
  // The object still held two components from the first parse, so this also shows that a parse
  // clears what was there before.
  EXPECT_TRUE(read.components.empty());
  EXPECT_EQ(read.files.size(), 2u);

  // Before any backup: no commit id.
  PeerStoreObject fresh;
  fresh.name = "VM\\D:";
  ASSERT_TRUE(PeerStoreParse(PeerStoreFormat(fresh), &read, &error)) << error;
  EXPECT_TRUE(read.commitId.empty());
  EXPECT_TRUE(read.files.empty());
}

TEST(PeerStoreTest, ABrokenIndexIsRefusedWithItsReason) {
  const std::string good = PeerStoreFormat(Sample());
  // Changes the first match only. The wording must occur in the good text: otherwise find gives
  // npos and std::string::replace throws std::out_of_range.
  const auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The good text ends with "end" and a line feed, so dropping four characters removes just that
  // record. Moving the last part to 1048577 leaves byte 1048576 uncovered; deleting it leaves the
  // stream one byte short.
  const struct {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"cut short", good.substr(0, good.size() - 4), "no end record"},
      {"another format", replace("ktspeer-store 1", "ktspeer-store 2"), "not a ktspeer-store 1"},
      {"text after the end", good + "part 0 1 " + kHashA + "\n", "text after end"},
      {"a part that leaves a gap", replace("part 1048576 1", "part 1048577 1"), "out of place"},
      {"parts short of the stream", replace("part 1048576 1 " + kHashA + "\n", ""),
       "has parts for 1048576 of 1048577"},
      {"a hash that is not one", replace("part 0 150 " + kHashB, "part 0 150 XYZ"), "bad part"},
      {"a part before any stream",
       replace("stream 0 1 10", "part 0 1 " + kHashA + "\nstream 0 1 10"), "part without a stream"},
      {"a bad escape", replace("odd%20", "odd%2"), "bad file record"},
      {"a sequence id that is no number", replace("sequence 812", "sequence -1"), "bad sequence"},
      {"a component with no class", replace("component 1814 0", "component x 0"), "bad component"},
      {"a component among the files", replace("end\n", "component 1814 0 X\nend\n"),
       "bad component"},
      {"database id 0", replace("next-database-id 9", "next-database-id 0"), "bad next database"},
  };
  for (const auto& c : cases) {
    PeerStoreObject object;
    std::string error;
    EXPECT_FALSE(PeerStoreParse(c.text, &object, &error)) << c.what;
    // The reason is checked too, so a text refused for some other fault does not pass.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

// With folder set, the path goes together with the paths below it: C:\data takes four entries.
// Without it only the exact entry goes and its children stay. C:\database begins with the same
// letters but is not below C:\data, so a bare prefix match would remove too much.
TEST(PeerStoreTest, ARemovedFolderTakesWhatIsBelowItAndNothingElse) {
  const struct {
    const char* path;
    bool folder;
    size_t removed;
    std::vector<std::string> left;
  } cases[] = {
      {"C:\\data\\a.txt",
       false,
       1,
       {"C:\\data", "C:\\data\\sub", "C:\\data\\sub\\b", "C:\\database"}},
      {"C:\\data", true, 4, {"C:\\database"}},
      {"C:\\data\\sub", true, 2, {"C:\\data", "C:\\data\\a.txt", "C:\\database"}},
      {"C:\\data",
       false,
       1,
       {"C:\\data\\a.txt", "C:\\data\\sub", "C:\\data\\sub\\b", "C:\\database"}},
      {"C:\\none",
       true,
       0,
       {"C:\\data", "C:\\data\\a.txt", "C:\\data\\sub", "C:\\data\\sub\\b", "C:\\database"}},
  };
  for (const auto& c : cases) {
    PeerStoreObject object;
    for (const char* path :
         {"C:\\data", "C:\\data\\a.txt", "C:\\data\\sub", "C:\\data\\sub\\b", "C:\\database"})
      object.files[path];
    EXPECT_EQ(PeerStoreRemovePath(&object, c.path, c.folder), c.removed) << c.path;
    std::vector<std::string> left;
    for (const auto& entry : object.files) left.push_back(entry.first);
    // The lists are compared in order, so files must iterate in byte order: the backslash (0x5C)
    // puts what is below C:\data ahead of C:\database, whose next letter b is 0x62.
    EXPECT_EQ(left, c.left) << c.path;
  }
}

class PeerStoreDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and process id keep tests that run at the same time apart. The folder is only
    // removed here, not created, so the store has to make it.
    dir_ = fs::temp_directory_path() /
           ("peer_store_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PeerStoreDirTest, ContentIsKeptOncePerHashAndReadBack) {
  PeerStore store(dir_.string());
  EXPECT_FALSE(store.HasContent(kHashA));
  ASSERT_TRUE(store.PutContent(kHashA, "first", 5));
  // The same hash again keeps the first bytes.
  ASSERT_TRUE(store.PutContent(kHashA, "other", 5));
  std::string data;
  ASSERT_TRUE(store.ReadContent(kHashA, &data));
  EXPECT_EQ(data, "first");
  EXPECT_EQ(store.ContentPath(kHashA), (dir_ / "content" / "aa" / kHashA).string());
  ASSERT_TRUE(store.PutContent(kHashB, "", 0));
  // The string still holds "first", so an empty result shows that reading replaces its contents
  // instead of adding to them.
  ASSERT_TRUE(store.ReadContent(kHashB, &data));
  EXPECT_TRUE(data.empty());
  // Names that are no hash never reach the file system.
  for (const std::string& bad : {std::string("../../x"), std::string(72, 'A'), kHashA + "0"}) {
    EXPECT_TRUE(store.ContentPath(bad).empty()) << bad;
    EXPECT_FALSE(store.PutContent(bad, "x", 1)) << bad;
  }
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST_F(PeerStoreDirTest, AnObjectsIndexIsSavedWholeAndLoadedByName) {
  PeerStore store(dir_.string());
  PeerStoreObject object;
  std::string error;
  // No index exists yet: loading still succeeds and gives an empty object that already bears the
  // name asked for.
  ASSERT_TRUE(store.Load("VM\\C:", &object, &error)) << error;
  EXPECT_EQ(object.name, "VM\\C:");
  EXPECT_TRUE(object.commitId.empty());

  const PeerStoreObject saved = Sample();
  ASSERT_TRUE(store.Save(saved, &error)) << error;
  EXPECT_EQ(store.IndexPath("VM\\C:"), (dir_ / "objects" / "VM%5CC%3A").string());
  ASSERT_TRUE(store.Load("VM\\C:", &object, &error)) << error;
  EXPECT_EQ(PeerStoreFormat(object), PeerStoreFormat(saved));
  EXPECT_EQ(store.Objects(), std::vector<std::string>{"VM\\C:"});

  // An index cut short is refused, not read as an empty object.
  {
    std::ofstream cut(store.IndexPath("VM\\C:"), std::ios::trunc);
    const std::string text = PeerStoreFormat(saved);
    // Cutting just before the first file record leaves whole lines, so only the absent end record
    // tells this index from that of an object without files.
    cut << text.substr(0, text.find("\nfile ") + 1);
  }
  EXPECT_FALSE(store.Load("VM\\C:", &object, &error));
  EXPECT_NE(error.find("no end record"), std::string::npos) << error;
}

// The drive letter is put in capitals, slashes become backslashes and a trailing one is dropped,
// so different spellings of one path share one name. What follows the drive keeps its case.
TEST(PeerStoreTest, ObjectNamesAreHostAndNormalPath) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:", "VM\\C:"},
      {"c:", "VM\\C:"},
      {"C:\\", "VM\\C:"},
      {"c:/data/sub/", "VM\\C:\\data\\sub"},
      {"C:\\data", "VM\\C:\\data"},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerStoreObjectName("VM", c.path), c.name) << c.path;
  EXPECT_EQ(PeerStoreObjectKey("VM\\C:\\a b"), "VM%5CC%3A%5Ca%20b");
}

}  // namespace
