// The callback walk over a small tree: which entries are reported and
// entered, a false answer keeping the walk out, a throwing callback ending
// only its folder, listings that fail, and foreign exceptions.
#include "sup++/file/enumerate_file_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "sup++/core/y_error.h"
#include "sup++/test/support/live_objects.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/refused_listing.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(uint32_t code) {
  TQ::YRaise(SUP_EXC, code, TQ::YERROR_KIND_STATUS, __LINE__, "test", "test");
}

class EnumerateFilePathTest : public LibrarySuite {
 protected:
  void SetUp() override {
    fs::remove_all(Host(""));
    for (const char* file : {"a.doc", "b.txt", "Sub/c.doc", "Sub/d.txt", "Sub.doc/e.doc",
                             "Sub/Deep.doc/f.doc", "locked/g.doc"})
      MakeFile(file);
    live_.Take();
  }
  void TearDown() override {
    platform::SetFiles(nullptr);
    live_.ExpectNoneLeft();
  }

  static fs::path Host(const std::string& relative) {
    return LibraryMachine::root() / "C" / "tree" / relative;
  }
  static void MakeFile(const std::string& relative) {
    fs::create_directories(Host(relative).parent_path());
    std::ofstream(Host(relative)) << relative;
  }

  struct Walked {
    std::vector<std::string> reported;  // relative to the tree, "\" separated
    std::vector<std::pair<uint32_t, std::string>> errors;
  };
  // The walk of C:\tree\ with an entry callback that may refuse or throw.
  static Walked Walk(const char* spec, bool recursive,
                     const std::function<bool(const std::string&)>& onEntry = nullptr) {
    Walked walked;
    const std::string base = "C:\\tree\\";
    TQ::EnumerateFilePath(
        base.c_str(), spec, recursive,
        [&](_tagSYSFIND& find, const TQ::YString& path) {
          const std::string relative = std::string(path).substr(base.size());
          walked.reported.push_back(relative);
          return onEntry ? onEntry(relative) : true;
        },
        [&](uint32_t status, _tagSYSFIND&, const TQ::YString& folder) {
          walked.errors.emplace_back(status, std::string(folder));
        });
    return walked;
  }

  LiveObjects live_;
};

using Reported = std::vector<std::string>;

TEST_F(EnumerateFilePathTest, PatternsDecideReportsAndRecursionEntersEveryFolder) {
  struct Case {
    const char* spec;
    bool recursive;
    Reported reported;
  } cases[] = {
      {"*.doc", false, {"a.doc", "Sub.doc"}},
      {"*.DOC;*.txt", false, {"a.doc", "b.txt", "Sub.doc"}},
      // Sub and locked do not match but are entered; a matching folder is
      // reported before what it holds.
      {"*.doc",
       true,
       {"a.doc", "locked\\g.doc", "Sub\\c.doc", "Sub\\Deep.doc", "Sub\\Deep.doc\\f.doc", "Sub.doc",
        "Sub.doc\\e.doc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + (c.recursive ? " recursive" : ""));
    const Walked walked = Walk(c.spec, c.recursive);
    EXPECT_EQ(walked.reported, c.reported);
    EXPECT_TRUE(walked.errors.empty());
  }
}

TEST_F(EnumerateFilePathTest, AFalseAnswerKeepsTheWalkOutOfThatFolderOnly) {
  const Walked walked = Walk("*", true, [](const std::string& path) { return path != "Sub"; });
  EXPECT_EQ(walked.reported, (Reported{"a.doc", "b.txt", "locked", "locked\\g.doc", "Sub",
                                       "Sub.doc", "Sub.doc\\e.doc"}));
}

TEST_F(EnumerateFilePathTest, AThrowingCallbackEndsItsFolderWhichIsReportedWithTheCode) {
  // c.doc throws: the rest of Sub is not listed, the walk goes on after it.
  const Walked walked = Walk("*", true, [](const std::string& path) {
    if (path == "Sub\\c.doc") Fail(77);
    return true;
  });
  EXPECT_EQ(walked.reported, (Reported{"a.doc", "b.txt", "locked", "locked\\g.doc", "Sub",
                                       "Sub\\c.doc", "Sub.doc", "Sub.doc\\e.doc"}));
  EXPECT_EQ(walked.errors, (std::vector<std::pair<uint32_t, std::string>>{{77, "C:\\tree\\Sub"}}));
}

TEST_F(EnumerateFilePathTest, ACancelEndsEachEnclosingFolderThatStillHasEntries) {
  // From c.doc on every entry throws: Sub ends at c.doc, and the tree at
  // its next entry, Sub.doc.
  auto cancelling = [] {
    return Walk("*", true, [cancelled = false](const std::string& path) mutable {
      if (path == "Sub\\c.doc") cancelled = true;
      if (cancelled) Fail(66);
      return true;
    });
  };
  using Errors = std::vector<std::pair<uint32_t, std::string>>;
  const Walked walked = cancelling();
  EXPECT_EQ(walked.errors, (Errors{{66, "C:\\tree\\Sub"}, {66, "C:\\tree\\"}}));
  EXPECT_EQ(walked.reported.back(), "Sub.doc");

  // With Sub the tree's last entry, the tree has nothing left to end.
  fs::remove_all(Host("Sub.doc"));
  EXPECT_EQ(cancelling().errors, (Errors{{66, "C:\\tree\\Sub"}}));
}

TEST_F(EnumerateFilePathTest, AnUnreadableFolderIsReportedAndTheWalkGoesOn) {
  RefusedListing refused("locked");
  platform::SetFiles(&refused);
  const Walked walked = Walk("*.doc", true);
  ASSERT_EQ(walked.errors.size(), 1u);
  EXPECT_EQ(walked.errors[0].second, "C:\\tree\\locked");
  EXPECT_NE(walked.errors[0].first, 0u);
  EXPECT_EQ(walked.reported, (Reported{"a.doc", "Sub\\c.doc", "Sub\\Deep.doc",
                                       "Sub\\Deep.doc\\f.doc", "Sub.doc", "Sub.doc\\e.doc"}));
}

TEST_F(EnumerateFilePathTest, AForeignExceptionEndsTheWholeWalkAndIsThrownAfterIt) {
  std::vector<std::string> reported, errors;
  EXPECT_THROW(
      TQ::EnumerateFilePath(
          "C:\\tree\\", "*", true,
          [&](_tagSYSFIND&, const TQ::YString& path) {
            reported.push_back(path);
            if (path == "C:\\tree\\locked\\g.doc") throw std::runtime_error("boom");
            return true;
          },
          [&](uint32_t, _tagSYSFIND&, const TQ::YString& folder) { errors.push_back(folder); }),
      std::runtime_error);
  EXPECT_EQ(reported.back(), "C:\\tree\\locked\\g.doc");
  EXPECT_TRUE(errors.empty());
  // The error callback's own failure ends the walk the same way.
  RefusedListing refused("locked");
  platform::SetFiles(&refused);
  EXPECT_THROW(TQ::EnumerateFilePath(
                   "C:\\tree\\", "*", true, [](_tagSYSFIND&, const TQ::YString&) { return true; },
                   [](uint32_t, _tagSYSFIND&, const TQ::YString&) { Fail(5); }),
               TQ::YError);
}

}  // namespace
