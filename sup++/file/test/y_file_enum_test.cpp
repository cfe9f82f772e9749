// The threaded directory enumerator on a small tree of a temporary machine:
// patterns, folders, junctions, links that lead back up the tree, Stop
// while the walk waits for the caller, and restarts.
#include "sup++/file/y_file_enum.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "sup++/test/support/live_objects.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

namespace fs = std::filesystem;
using TQ::YFileEnum;

// Counts the entries the host searches hand out (dots included).
class CountedSearches : public platform::FileSystemWrapper {
 public:
  CountedSearches() : FileSystemWrapper(platform::PosixFileSystem()) {}
  // Atomic because the walk's thread counts while the test's thread polls.
  std::atomic<uint32_t> found{0};
  uint32_t FindFirst(const std::string& pattern, HANDLE* search, WIN32_FIND_DATAW* data) override {
    uint32_t error = FileSystemWrapper::FindFirst(pattern, search, data);
    // FindFirst already delivers an entry along with the search handle, so it counts like a
    // FindNext. Failures, including the end of the listing, are left out.
    if (error == ERROR_SUCCESS) ++found;
    return error;
  }
  uint32_t FindNext(HANDLE search, WIN32_FIND_DATAW* data) override {
    uint32_t error = FileSystemWrapper::FindNext(search, data);
    if (error == ERROR_SUCCESS) ++found;
    return error;
  }
};

// The answers are copied while their entry is current; the getters speak only of the entry that
// the last Enum delivered and throw once there is none.
struct Listed {
  std::string path;
  bool folder;
  bool mountPoint;
  bool link;
  bool file;
};

// Everything the enumerator delivers, in order.
std::vector<Listed> Drain(YFileEnum& walk) {
  std::vector<Listed> out;
  while (walk.Enum())
    out.push_back({walk.GetPath(), walk.IsFolder(), walk.IsMountPoint(), walk.IsSymbolicLink(),
                   walk.IsFile()});
  return out;
}

std::vector<std::string> Paths(const std::vector<Listed>& listed) {
  std::vector<std::string> paths;
  for (const Listed& entry : listed) paths.push_back(entry.path);
  return paths;
}

class YFileEnumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("y_file_enum_test"); }
  static void TearDownTestSuite() { LibraryMachine::Remove(); }

  void SetUp() override {
    ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK);
    // The machine is shared by the whole suite, so the links and files of an earlier test have to
    // go before the tree is built again.
    fs::remove_all(Host(""));
    MakeFile("tree/a.txt");
    MakeFile("tree/b.doc");
    MakeFile("tree/Sub/c.txt");
    // Taken after the library has started and the tree is built, and checked in TearDown before
    // SvcDeinitialize, so that only the test's own objects count.
    live_.Take();
  }
  void TearDown() override {
    // A CountedSearches installed by a test is a local that is already destroyed here, so the
    // platform must not keep its pointer.
    platform::SetFiles(nullptr);
    live_.ExpectNoneLeft();
    SvcDeinitialize(kFlags);
  }

  static fs::path Host(const std::string& relative) {
    return LibraryMachine::root() / "C" / "fixture" / relative;
  }
  static void MakeFile(const std::string& relative) {
    fs::create_directories(Host(relative).parent_path());
    std::ofstream(Host(relative)) << relative;
  }
  static void MakeFiles(const std::string& directory, uint32_t count) {
    fs::create_directories(Host(directory));
    for (uint32_t i = 0; i < count; ++i)
      std::ofstream(Host(directory) / ("f" + std::to_string(i) + ".txt")) << i;
  }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
  LiveObjects live_;
};

const char kTree[] = "C:\\fixture\\tree";

TEST_F(YFileEnumTest, PatternsRecursionAndFoldersChooseTheEntries) {
  // The first row shows that Sub is entered although it does not match "*.txt" and folders are not
  // asked for. The last shows the reverse: Sub matches "s*" without regard to case, but c.txt
  // inside it does not. A folder comes before what it holds.
  const struct {
    const char* pattern;
    bool recursive;
    bool folders;
    std::vector<std::string> paths;
  } rows[] = {
      {"*.txt", true, false, {"C:\\fixture\\tree\\a.txt", "C:\\fixture\\tree\\Sub\\c.txt"}},
      {"*.txt", false, false, {"C:\\fixture\\tree\\a.txt"}},
      {"*",
       true,
       true,
       {"C:\\fixture\\tree\\a.txt", "C:\\fixture\\tree\\b.doc", "C:\\fixture\\tree\\Sub",
        "C:\\fixture\\tree\\Sub\\c.txt"}},
      {"*",
       false,
       true,
       {"C:\\fixture\\tree\\a.txt", "C:\\fixture\\tree\\b.doc", "C:\\fixture\\tree\\Sub"}},
      {"*.TXT;*.doc", false, false, {"C:\\fixture\\tree\\a.txt", "C:\\fixture\\tree\\b.doc"}},
      {"s*", true, true, {"C:\\fixture\\tree\\Sub"}},
  };
  for (const auto& row : rows) {
    YFileEnum walk(kTree, row.pattern, row.recursive, row.folders);
    const std::vector<Listed> listed = Drain(walk);
    EXPECT_EQ(Paths(listed), row.paths) << row.pattern << " " << row.recursive << row.folders;
    for (const Listed& entry : listed) {
      // Sub is the tree's only folder, so it alone must answer as one, and IsFile must be the
      // opposite of IsFolder throughout.
      const bool sub = entry.path == "C:\\fixture\\tree\\Sub";
      EXPECT_EQ(entry.folder, sub) << entry.path;
      EXPECT_EQ(entry.file, !sub) << entry.path;
      EXPECT_FALSE(entry.mountPoint || entry.link) << entry.path;
    }
  }
}

TEST_F(YFileEnumTest, AfterTheLastEntryThereIsNoCurrentEntry) {
  YFileEnum walk(kTree, "*.doc", false, false);
  ASSERT_TRUE(walk.Enum());
  EXPECT_EQ(std::string(walk.GetPath()), "C:\\fixture\\tree\\b.doc");
  EXPECT_FALSE(walk.Enum());
  EXPECT_FALSE(walk.Enum()) << "and again, without waiting";
  // The IsFile row expects the name IsFolder, because that is the function its error carries.
  const struct {
    const char* function;
    std::function<void()> call;
  } rows[] = {
      {"TQ::YFileEnum::GetPath", [&] { walk.GetPath(); }},
      {"TQ::YFileEnum::IsFolder", [&] { walk.IsFolder(); }},
      {"TQ::YFileEnum::IsFolder", [&] { walk.IsFile(); }},
      {"TQ::YFileEnum::IsMountPoint", [&] { walk.IsMountPoint(); }},
      {"TQ::YFileEnum::IsSymbolicLink", [&] { walk.IsSymbolicLink(); }},
  };
  for (const auto& row : rows) {
    const TQ::YError error = Thrown(row.call);
    EXPECT_EQ(error.GetCcode(), 36u) << row.function;
    EXPECT_STREQ(error.GetFunction(), row.function);
    EXPECT_EQ(std::string(error.GetInfo().GetString()), "No find entry currently set");
  }

  YFileEnum idle;
  EXPECT_FALSE(idle.Enum()) << "nothing started";
  // The walk reports the missing directory; the caller just sees no entry.
  TraceCapture trace({CRITICAL});
  // Starts after the capture is in place, so that a message written early by the walk's thread is
  // not lost.
  YFileEnum missing("C:\\fixture\\nowhere", "*", true, true);
  EXPECT_FALSE(missing.Enum());
  EXPECT_TRUE(trace.Contains("Error enumerating path C:\\fixture\\nowhere with error 15"));
}

TEST_F(YFileEnumTest, ConstructorsSplitThePathOrKeepTheDirectory) {
  // This form takes directory and pattern in one text; the pattern still applies below the
  // directory, as Sub\c.txt shows.
  YFileEnum split("C:\\fixture\\tree\\*.txt", true, false);
  EXPECT_EQ(Paths(Drain(split)), std::vector<std::string>({"C:\\fixture\\tree\\a.txt",
                                                           "C:\\fixture\\tree\\Sub\\c.txt"}));
  EXPECT_EQ(std::string(split.GetDirPath()), "");

  YFileEnum kept(kTree, "*.doc", false, false);
  EXPECT_EQ(std::string(kept.GetDirPath()), kTree);
  EXPECT_EQ(Paths(Drain(kept)), std::vector<std::string>({"C:\\fixture\\tree\\b.doc"}));
}

TEST_F(YFileEnumTest, JunctionsAreMountPointsAndTheWalkGoesThroughThem) {
  MakeFile("other/d.txt");
  // A directory link on the host stands for a junction and a file link for a symbolic link, which
  // gives one of each kind.
  fs::create_directory_symlink(Host("other"), Host("tree/Link"));
  fs::create_symlink(Host("tree/a.txt"), Host("tree/Sub/a.lnk"));

  YFileEnum walk(kTree, "*", true, true);
  const std::vector<Listed> listed = Drain(walk);
  EXPECT_EQ(Paths(listed), std::vector<std::string>({
                               "C:\\fixture\\tree\\a.txt",
                               "C:\\fixture\\tree\\b.doc",
                               "C:\\fixture\\tree\\Link",
                               "C:\\fixture\\tree\\Link\\d.txt",
                               "C:\\fixture\\tree\\Sub",
                               "C:\\fixture\\tree\\Sub\\a.lnk",
                               "C:\\fixture\\tree\\Sub\\c.txt",
                           }));
  // Asserted because the checks below use the fixed positions 2 and 5.
  ASSERT_EQ(listed.size(), 7u);
  const Listed& junction = listed[2];
  EXPECT_TRUE(junction.mountPoint);
  // A junction is no folder and therefore answers as a file, although the walk lists its contents.
  // Code that asks only IsFolder or IsFile cannot tell it from an ordinary file; IsMountPoint can.
  EXPECT_FALSE(junction.folder);
  EXPECT_TRUE(junction.file);
  EXPECT_FALSE(junction.link);
  const Listed& link = listed[5];
  EXPECT_TRUE(link.link);
  EXPECT_TRUE(link.file);
  EXPECT_FALSE(link.mountPoint);
}

TEST_F(YFileEnumTest, LinksBackUpTheTreeDoNotMakeTheWalkLoop) {
  // Sub\Up leads to the tree itself, Sub\Self to Sub; A\ToB and B\ToA lead
  // to each other.
  fs::create_directory_symlink(Host("tree"), Host("tree/Sub/Up"));
  fs::create_directory_symlink(Host("tree/Sub"), Host("tree/Sub/Self"));
  MakeFile("tree/A/x.txt");
  MakeFile("tree/B/y.txt");
  fs::create_directory_symlink(Host("tree/B"), Host("tree/A/ToB"));
  fs::create_directory_symlink(Host("tree/A"), Host("tree/B/ToA"));

  YFileEnum walk(kTree, "*.txt", true, false);
  const std::vector<std::string> paths = Paths(Drain(walk));
  // Following A\ToB gives B's y.txt, but the ToA found there leads back to A, which is already on
  // the way, so nothing appears below it. B is still listed in its own right, so y.txt comes
  // twice: a folder is held back only while the walk is inside it, not once it has been seen. Up
  // and Self add nothing for the same reason.
  EXPECT_EQ(paths, std::vector<std::string>({
                       "C:\\fixture\\tree\\A\\ToB\\y.txt",
                       "C:\\fixture\\tree\\A\\x.txt",
                       "C:\\fixture\\tree\\a.txt",
                       "C:\\fixture\\tree\\B\\ToA\\x.txt",
                       "C:\\fixture\\tree\\B\\y.txt",
                       "C:\\fixture\\tree\\Sub\\c.txt",
                   }));
}

TEST_F(YFileEnumTest, StopWhileTheWalkWaitsForTheCallerReturnsPromptly) {
  // Far more than the queue's 100 places, so the walk has to wait as long as nobody calls Enum.
  MakeFiles("many", 300);
  CountedSearches searches;
  // Has to happen before the walk is constructed, which starts it at once; otherwise the first
  // entries would go uncounted.
  platform::SetFiles(&searches);
  TraceCapture trace({CRITICAL});

  YFileEnum walk("C:\\fixture\\many", "*", false, false);
  // 100 entries fill the queue; the walk then holds the 101st ("." and ".."
  // come first).
  ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return searches.found.load() >= 103; }));
  // 100 queued, 1 held and 2 for the dots make 103. The wait above ends at 103 or more, so this
  // exact check is what catches a walk that runs on.
  EXPECT_EQ(searches.found.load(), 103u) << "the walk went past a full queue";

  const auto start = std::chrono::steady_clock::now();
  walk.Stop();
  // A loose bound: a Stop that waited for room in the queue would not return at all, since nobody
  // takes entries meanwhile.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(trace.Contains("YFileEnum: Error enumerating path C:\\fixture\\many with error 66"));

  // The held 101st entry is dropped by the stop, so exactly the 100 queued ones remain.
  EXPECT_EQ(Drain(walk).size(), 100u) << "what was queued can still be taken";
  EXPECT_FALSE(walk.Enum());
}

TEST_F(YFileEnumTest, ASecondStartDropsEverythingOfTheFirst) {
  MakeFiles("many", 300);
  TraceCapture trace({CRITICAL});
  YFileEnum walk("C:\\fixture\\many", "*", false, false);
  // Taking one entry proves that the first walk is running. With 300 files and a queue of 100 it
  // cannot have finished by the time of the next Start, so the message with error 66 is certain to
  // come.
  ASSERT_TRUE(walk.Enum());
  walk.Start(kTree, "*.txt", true, false);
  EXPECT_TRUE(trace.Contains("Error enumerating path C:\\fixture\\many with error 66"))
      << "the first walk was ended";
  // An entry left over from "many" would show up here ahead of the new ones.
  EXPECT_EQ(Paths(Drain(walk)), std::vector<std::string>(
                                    {"C:\\fixture\\tree\\a.txt", "C:\\fixture\\tree\\Sub\\c.txt"}));

  walk.Start(kTree, "*.doc", false, false);
  // The first of these two walks may or may not have queued b.doc by now; either way it must come
  // out once, from the second.
  walk.Start(kTree, "*.doc", false, false);
  EXPECT_EQ(Paths(Drain(walk)), std::vector<std::string>({"C:\\fixture\\tree\\b.doc"}));
}

}  // namespace
