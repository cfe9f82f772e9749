// The pack class on a started library: a pack made and extracted through
// it, and the errors each member throws with its trace line.
#include "sup++/file/y_pack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>

#include "sup++/core/y_error.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

namespace fs = std::filesystem;
using TQ::YPack;

// Builds packs from a small source tree, extracts them again and checks the error that a failing
// member throws. MakePack goes through the writing order of open, add and finalize, and the tests
// that need a finished pack reopen it for reading. SetUp clears the directory first, so no pack or
// extracted file from an earlier test can satisfy a check. Copying is ruled out at compile time
// because the object owns its pack handle.
static_assert(!std::is_copy_constructible_v<YPack> && !std::is_copy_assignable_v<YPack>,
              "two copies would close one pack twice");

// The arrays have no terminator, so sizeof gives the 3 key bytes. Both keys have the same length,
// which leaves the content as the only difference when the wrong one is used.
const unsigned char kKey[] = {'k', 'e', 'y'};
const unsigned char kOtherKey[] = {'y', 'e', 'k'};

class YPackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("y_pack_test");
    ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  void SetUp() override {
    fs::remove_all(Host(""));
    fs::create_directories(Host("src/sub"));
    std::ofstream(Host("src/one.txt"), std::ios::binary) << "one";
    // One file of 3 bytes and one of 70000, which is more than 64 KiB, cover a tiny and a larger
    // entry.
    std::ofstream(Host("src/sub/two.txt"), std::ios::binary) << std::string(70000, 't');
  }

  static fs::path Host(const std::string& relative) {
    return LibraryMachine::root() / "C" / "packs" / relative;
  }
  static std::string Path(const std::string& relative) { return "C:\\packs\\" + relative; }
  static std::string Content(const std::string& relative) {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Finalize has to come before the object goes out of scope, since a pack dropped without it
  // leaves no file.
  void MakePack() {
    YPack pack(Path("p.kpk"), true, sizeof kKey, kKey);
    pack.AddFile(Path("src\\one.txt"), "one.txt", true);
    // The entry name starts with ".\", and the file is still expected at out/sub/two.txt after
    // extraction.
    pack.AddFile(Path("src\\sub\\two.txt"), ".\\sub\\two.txt", true);
    pack.Finalize();
  }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
};

TEST_F(YPackTest, MadeAndExtractedThroughTheClass) {
  MakePack();
  YPack pack;
  // The handle is 0 before Open, non-zero while the pack is open and 0 again after Close.
  EXPECT_EQ(pack.GetHandle(), 0u);
  pack.Open(Path("p.kpk"), false, sizeof kKey, kKey);
  EXPECT_NE(pack.GetHandle(), 0u);
  pack.Extract(Path("out"));
  pack.Close();
  EXPECT_EQ(pack.GetHandle(), 0u);
  EXPECT_EQ(Content("out/one.txt"), "one");
  EXPECT_EQ(Content("out/sub/two.txt"), Content("src/sub/two.txt"));
}

TEST_F(YPackTest, DroppedBeforeFinalizeLeavesNoPack) {
  {
    // The inner scope ends without Finalize, so the destructor has run before the check that no
    // file remains.
    YPack pack(Path("left.kpk"), true, sizeof kKey, kKey);
    pack.AddFile(Path("src\\one.txt"), "one.txt", false);
  }
  EXPECT_FALSE(fs::exists(Host("left.kpk")));
}

TEST_F(YPackTest, WrongKeyThrows197NamedForExtractAfterItsTraceLine) {
  MakePack();
  // Opening with the wrong key succeeds. The mismatch shows when Extract runs, so only that call
  // is wrapped in Thrown.
  YPack pack(Path("p.kpk"), false, sizeof kOtherKey, kOtherKey);
  // The capture starts after the pack is made and opened, so it holds what was traced from there
  // on.
  TraceCapture trace({CRITICAL});
  const TQ::YError error = Thrown([&] { pack.Extract(Path("out")); });
  EXPECT_EQ(error.GetCcode(), 197u);
  EXPECT_EQ(error.GetType(), TQ::YERROR_KIND_STATUS);
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  EXPECT_STREQ(error.GetFunction(), "TQ::YPack::Extract");
  EXPECT_TRUE(trace.Contains(error.GetSummary().c_str())) << error.GetSummary().c_str();
  // The error must come before the first entry is written out.
  EXPECT_FALSE(fs::exists(Host("out/one.txt")));
}

TEST_F(YPackTest, EachMemberThrowsUnderItsOwnName) {
  MakePack();
  // The pack is opened for reading, so both adding and finalizing are refused with 36, each error
  // naming the member that was called.
  YPack reading(Path("p.kpk"), false, sizeof kKey, kKey);
  const TQ::YError add = Thrown([&] { reading.AddFile(Path("src\\one.txt"), true); });
  EXPECT_EQ(add.GetCcode(), 36u);
  EXPECT_STREQ(add.GetFunction(), "TQ::YPack::AddFile");
  const TQ::YError finalize = Thrown([&] { reading.Finalize(); });
  EXPECT_EQ(finalize.GetCcode(), 36u);
  EXPECT_STREQ(finalize.GetFunction(), "TQ::YPack::Finalize");

  YPack missing;
  const TQ::YError open =
      Thrown([&] { missing.Open(Path("nowhere.kpk"), false, sizeof kKey, kKey); });
  EXPECT_NE(open.GetCcode(), 0u);
  EXPECT_STREQ(open.GetFunction(), "TQ::YPack::Open");
  // A failed Open leaves the object without a handle, as it was before the call.
  EXPECT_EQ(missing.GetHandle(), 0u);
}

}  // namespace
