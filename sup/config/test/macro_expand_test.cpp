// Macro expansion, custom keys and macro contexts over the global context
// of start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sup/config/macro_context.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"

namespace {

// Checks how names between "$" signs are replaced in a buffer in place, and how custom keys feed
// that replacement. Each test gets a fresh memory list, handle tables and global macro context,
// with the platform name fixed so that "$os$" has a known value. Tests set keys in the global
// context (handle 0) or in one they allocate, then expand a text and compare status and result.
// The shutdown order is the reverse of the start, and every macro context must be gone before the
// handle tables are taken down.
class MacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), SVC_OK);
    ASSERT_EQ(PrvInitHandleTables(), SVC_OK);
    _tagSYSGLB* glb = SvcGetGlobalDataEx();
    // The platform name lives in process-wide data, so its four bytes are kept here and put back
    // in TearDown. "win" and its terminator fill exactly four bytes.
    memcpy(savedPlatform_, glb->platformName, sizeof(savedPlatform_));
    strcpy(glb->platformName, "win");
    ASSERT_EQ(PrvInitMacros(), SVC_OK);
    setenv("KTMACROTESTVAR", "from-environment", 1);
  }
  void TearDown() override {
    unsetenv("KTMACROTESTVAR");
    PrvDeinitMacros();
    // Starts at a value that fails the check, so a count call that writes nothing cannot pass for
    // zero contexts.
    uint32_t count = 1;
    SvcGetResourceCountOfType(HANDLE_TYPE_MACRO, &count);
    EXPECT_EQ(count, 0u) << "macro contexts left after the shutdown";
    PrvReleasePathMap();
    memcpy(SvcGetGlobalDataEx()->platformName, savedPlatform_, sizeof(savedPlatform_));
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }

  // Expands text in a buffer of size bytes (0: a roomy one).
  static std::pair<uint32_t, std::string> Expand(uint64_t context, const std::string& text,
                                                 uint32_t size = 0) {
    // The text is copied in with its terminator before the call, so a nonzero size must be at
    // least text.size() + 1.
    std::string buffer(size ? size : 4096, '\0');
    memcpy(&buffer[0], text.c_str(), text.size() + 1);
    uint32_t status = SvcExpandStringEx(context, static_cast<uint32_t>(buffer.size()), &buffer[0]);
    // Building the result from c_str() ends it at the first terminator and drops the rest of the
    // buffer, so it compares equal to a plain text.
    return {status, buffer.c_str()};
  }

  char savedPlatform_[4] = {};
};

TEST_F(MacroTest, ExpansionTable) {
  // The value holds a macro itself, so the "$greeting$!" row shows that an inserted value is
  // expanded in turn.
  ASSERT_EQ(SvcSetCustomKey(0, "greeting", "hello $product$"), SVC_OK);
  // A value is taken into 1024 bytes: a longer one is refused, never cut.
  ASSERT_EQ(SvcSetCustomKey(0, "huge", std::string(1024, 'h').c_str()), SVC_OK);
  // The lengths sit around the limit of a name: 62 characters are looked up and not found, while
  // 63 and 70 are refused as too long.
  const std::string name62(62, 'n');
  const std::string name63(63, 'n');
  const std::string name70(70, 'n');
  struct {
    std::string text;
    uint32_t status;
    std::string expected;
  } const rows[] = {
      {"no macros here", SVC_OK, "no macros here"},
      {"$$", SVC_OK, "$"},
      {"$$os$", SVC_OK, "$os$"},  // the "$" of "$$" opens no name
      {"price $5 or $50", SVC_OK, "price $5 or $50"},
      {"$5$os$", SVC_OK, "$5win"},
      {"$OS$ and $os$", SVC_OK, "win and win"},
      {"$prefix$win%s", SVC_OK, "ktwin%s"},
      {"a$pathSep$b", SVC_OK, "a\\b"},
      {"$verinfowithbuild$", SVC_OK, "1.0.01-1-rel"},
      {"$mfgshort$|$vermajor$", SVC_OK, "|"},
      {"$greeting$!", SVC_OK, "hello Varnolt Backup Agent!"},
      {"$KTMACROTESTVAR$", SVC_OK, "from-environment"},
      {"$nosuchname$", SVC_NOT_FOUND, "$nosuchname$"},
      {"$nosuchname$ on $os$", SVC_NOT_FOUND, "$nosuchname$ on win"},
      {"$os$ then $nosuchname$", SVC_NOT_FOUND, "win then $nosuchname$"},
      {"$" + name62 + "$", SVC_NOT_FOUND, "$" + name62 + "$"},
      {"$" + name63 + "$", SVC_TEXT_TOO_LONG, "$" + name63 + "$"},
      {"$" + name70 + "$", SVC_TEXT_TOO_LONG, "$" + name70 + "$"},
      // The closing "$" of a failed name opens the next one.
      {"$nosuchname$os$", SVC_NOT_FOUND, "$nosuchnamewin"},
      {"unclosed $os", SVC_OK, "unclosed $os"},
      {"[$huge$]", SVC_TEXT_TOO_LONG, "[$huge$]"},
  };
  // Status and text are checked apart because a failure does not stop the work: "$nosuchname$ on
  // $os$" reports the unknown name and still turns "$os$" into "win".
  for (const auto& row : rows) {
    auto result = Expand(0, row.text);
    EXPECT_EQ(result.first, row.status) << row.text;
    EXPECT_EQ(result.second, row.expected) << row.text;
  }
}

TEST_F(MacroTest, BufferOfExactSizeTakesTheExpansionOneByteLessGives96) {
  const std::string text = "[$product$]";
  const std::string expanded = "[Varnolt Backup Agent]";
  // The expansion has 22 characters, so 23 bytes hold it with its terminator.
  auto fits = Expand(0, text, static_cast<uint32_t>(expanded.size() + 1));
  EXPECT_EQ(fits.first, SVC_OK);
  EXPECT_EQ(fits.second, expanded);

  // Now 22 bytes, one too few for the terminator. The unexpanded text needs 12 of them, so it can
  // stay in place when the call fails.
  std::string buffer(expanded.size(), '\0');
  memcpy(&buffer[0], text.c_str(), text.size() + 1);
  buffer.push_back('\x7F');  // a guard byte just past the given size
  EXPECT_EQ(SvcExpandString(static_cast<uint32_t>(expanded.size()), &buffer[0]), SVC_TEXT_TOO_LONG);
  EXPECT_STREQ(buffer.c_str(), text.c_str());
  EXPECT_EQ(buffer.back(), '\x7F');
}

TEST_F(MacroTest, SelfReferenceEndsWith96AndLeavesTheMacro) {
  // Three ways to run without end or nearly so: a key naming itself, two keys naming each other,
  // and a wide tree that does end but costs too much.
  ASSERT_EQ(SvcSetCustomKey(0, "loop", "x$loop$"), SVC_OK);
  ASSERT_EQ(SvcSetCustomKey(0, "ping", "$pong$"), SVC_OK);
  ASSERT_EQ(SvcSetCustomKey(0, "pong", "<$ping$>"), SVC_OK);
  // A tree of keys that each name the next a hundred times: without a
  // bound on the look-ups this takes 10^8 of them.
  for (int level = 1; level <= 4; ++level) {
    std::string value;
    // A hundred references of four characters make 400, well under the limit on a value, so the
    // keys themselves are accepted.
    for (int i = 0; i < 100; ++i) value += "$w" + std::to_string(level + 1) + "$";
    ASSERT_EQ(SvcSetCustomKey(0, ("w" + std::to_string(level)).c_str(), value.c_str()), SVC_OK);
  }
  // The last level is plain text, so no key in this tree refers back to itself. A check for cycles
  // alone would let "$w1$" through.
  ASSERT_EQ(SvcSetCustomKey(0, "w5", "x"), SVC_OK);
  struct {
    const char* text;
    const char* expected;
  } const rows[] = {
      {"$loop$", "$loop$"},
      {"$os$ $ping$", "win $ping$"},
      {"$w1$", "$w1$"},
  };
  for (const auto& row : rows) {
    auto result = Expand(0, row.text);
    EXPECT_EQ(result.first, SVC_TEXT_TOO_LONG) << row.text;
    EXPECT_EQ(result.second, row.expected) << row.text;
  }
}

// The failure of a name inside an inserted value reaches the caller, yet the outer value stays
// inserted: "$outer$" becomes "[$inner$]" and is not rolled back to what was written.
TEST_F(MacroTest, NestedUnknownNameIsInsertedAsWrittenAndGives64) {
  ASSERT_EQ(SvcSetCustomKey(0, "outer", "[$inner$]"), SVC_OK);
  auto result = Expand(0, "$outer$");
  EXPECT_EQ(result.first, SVC_NOT_FOUND);
  EXPECT_EQ(result.second, "[$inner$]");
}

TEST_F(MacroTest, PrivateContextHidesGlobalKeyAndBuiltin) {
  uint64_t context = 0;
  ASSERT_EQ(SvcAllocateMacroContext("test context", &context), SVC_OK);
  ASSERT_NE(context, 0u);
  ASSERT_EQ(SvcSetCustomKey(0, "shade", "global"), SVC_OK);
  // Stored in capitals and looked up as "$shade$", so the private key must match without regard to
  // case.
  ASSERT_EQ(SvcSetCustomKeyEx(context, 0, "SHADE", "private"), SVC_OK);
  ASSERT_EQ(SvcSetCustomKeyEx(context, 0, "os", "mine"), SVC_OK);

  EXPECT_EQ(Expand(context, "$shade$ $os$").second, "private mine");
  // The same text in the global context shows that the private keys did not leak out of their own.
  EXPECT_EQ(Expand(0, "$shade$ $os$").second, "global win");
  // A global key hides a built-in name too.
  ASSERT_EQ(SvcSetCustomKey(0, "product", "Other"), SVC_OK);
  EXPECT_EQ(Expand(0, "$product$").second, "Other");

  // Releasing sets the variable to zero, so the old handle value is kept here to try it after the
  // release.
  uint64_t stale = context;
  ASSERT_EQ(SvcReleaseMacroContext(&context), SVC_OK);
  EXPECT_EQ(context, 0u);
  EXPECT_EQ(SvcReleaseMacroContext(&context), SVC_OK);  // zero handle: nothing to do
  EXPECT_EQ(SvcReleaseMacroContext(nullptr), SVC_OK);
  EXPECT_EQ(SvcSetCustomKeyEx(stale, 0, "x", "y"), SVC_BAD_HANDLE);
  char text[] = "$os$";
  EXPECT_EQ(SvcExpandStringEx(stale, sizeof(text), text), SVC_BAD_HANDLE);
  EXPECT_STREQ(text, "$os$");
}

TEST_F(MacroTest, KeyUpdatesAndRemovalsKeepTheCopiesRight) {
  const _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // Counting live memory blocks shows leaks that an expansion could not: a key owns two of them,
  // one for its name and one for its value.
  uint32_t before = glb->memoryLiveCount;
  ASSERT_EQ(SvcSetCustomKey(0, "key", "one"), SVC_OK);
  EXPECT_EQ(glb->memoryLiveCount, before + 2);  // name and value copies
  // A name that differs in case is the same key, so no second pair of copies may appear.
  EXPECT_EQ(SvcSetCustomKey(0, "KEY", "one"), SVC_OK);
  EXPECT_EQ(SvcSetCustomKey(0, "key", "two"), SVC_OK);
  EXPECT_EQ(glb->memoryLiveCount, before + 2);
  EXPECT_EQ(Expand(0, "$key$").second, "two");

  // A null value removes the key and gives back both copies. Removing it again finds nothing and
  // says so.
  EXPECT_EQ(SvcSetCustomKey(0, "key", nullptr), SVC_OK);
  EXPECT_EQ(glb->memoryLiveCount, before);
  EXPECT_EQ(Expand(0, "$key$").first, SVC_NOT_FOUND);
  EXPECT_EQ(SvcSetCustomKey(0, "key", nullptr), SVC_NOT_FOUND);
  EXPECT_EQ(SvcSetCustomKey(0, nullptr, "v"), SVC_BAD_ARGUMENT);
}

TEST_F(MacroTest, ContextHoldsAtMost256KeysAndRemovesByOwner) {
  uint64_t context = 0;
  ASSERT_EQ(SvcAllocateMacroContext("test context", &context), SVC_OK);
  for (uint32_t i = 0; i < SVC_MACRO_KEYS; ++i) {
    std::string name = "k" + std::to_string(i);
    // Owners alternate: even numbers such as k0 belong to owner 1, odd ones such as k1 to owner 2.
    // The removal by owner below relies on this.
    ASSERT_EQ(SvcSetCustomKeyEx(context, 1 + i % 2, name.c_str(), "v"), SVC_OK) << name;
  }
  EXPECT_EQ(SvcSetCustomKeyEx(context, 1, "one-too-many", "v"), SVC_NO_FREE_KEY);
  // Replacing a key of a full context still works.
  EXPECT_EQ(SvcSetCustomKeyEx(context, 1, "k0", "w"), SVC_OK);

  // Takes out the odd half. k0 keeps its replaced value "w", and the freed places accept the name
  // that was refused before.
  EXPECT_EQ(SvcRemoveAllCustomKeysEx(context, 2), SVC_OK);
  EXPECT_EQ(Expand(context, "$k0$").second, "w");
  EXPECT_EQ(Expand(context, "$k1$").first, SVC_NOT_FOUND);
  EXPECT_EQ(SvcSetCustomKeyEx(context, 1, "one-too-many", "v"), SVC_OK);

  // With all bits set the owner matches the keys of owner 1 as well, so k0 goes too.
  EXPECT_EQ(SvcRemoveAllCustomKeysEx(context, ~uint64_t{0}), SVC_OK);
  EXPECT_EQ(Expand(context, "$k0$").first, SVC_NOT_FOUND);
  // Keys still held go with the context.
  uint32_t before = SvcGetGlobalDataEx()->memoryLiveCount;
  // Adds two blocks, the name and value copies. The release must free these and the context
  // itself: before + 2 - 3 gives before - 1.
  ASSERT_EQ(SvcSetCustomKeyEx(context, 3, "left", "over"), SVC_OK);
  ASSERT_EQ(SvcReleaseMacroContext(&context), SVC_OK);
  EXPECT_EQ(SvcGetGlobalDataEx()->memoryLiveCount, before - 1);  // the context block too
}

TEST_F(MacroTest, StartUpPublishesPathMapEntriesAndShutdownReleasesEveryContext) {
  // SetUp has already started the macros, so they are shut down first to let the path entry be set
  // while no global context exists.
  PrvDeinitMacros();
  SvcSetPathMap(PATHLOG, "C:\\Agent\\log");  // no context to publish it in yet
  ASSERT_EQ(PrvInitMacros(), SVC_OK);
  EXPECT_EQ(Expand(0, "$PATHLOG$\\kttrace.txt").second, "C:\\Agent\\log\\kttrace.txt");

  uint64_t a = 0, b = 0;
  ASSERT_EQ(SvcAllocateMacroContext("left open", &a), SVC_OK);
  // Two contexts may carry the same name, as the handle is what tells them apart.
  ASSERT_EQ(SvcAllocateMacroContext("left open", &b), SVC_OK);
  ASSERT_EQ(SvcSetCustomKeyEx(a, 0, "x", "y"), SVC_OK);
  PrvDeinitMacros();
  uint32_t count = 1;
  SvcGetResourceCountOfType(HANDLE_TYPE_MACRO, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SvcSetCustomKey(0, "x", "y"), SVC_NOT_INITIALISED);
  // Without a global context the built-in names still expand.
  EXPECT_EQ(Expand(0, "$os$").second, "win");
  // Started again because TearDown shuts the macros down once more.
  ASSERT_EQ(PrvInitMacros(), SVC_OK);
}

TEST_F(MacroTest, ExpansionWhileAKeyChangesReadsWholeValues) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000 && !stop; ++i) {
      // The two values differ in length and in letters, so a read that mixed an old and a new
      // value would match neither.
      SvcSetCustomKey(0, "moving", (i % 2) ? "aaaaaaaaaaaaaaaaaaaa" : "bbbbbbbbbb");
      // Every seventh round removes the key, so the reader also meets moments when the name is
      // unknown.
      if (i % 7 == 0) SvcSetCustomKey(0, "moving", nullptr);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    auto result = Expand(0, "$moving$");
    if (result.first == SVC_OK) {
      ASSERT_TRUE(result.second == "aaaaaaaaaaaaaaaaaaaa" || result.second == "bbbbbbbbbb")
          << result.second;
    } else {
      // When the key is absent the text must come back as written, with no part of a value in it.
      ASSERT_EQ(result.second, "$moving$");
    }
  }
  // Lets the writer leave its loop early if the reader finishes first. The join comes before
  // TearDown, which takes down the context the writer uses.
  stop = true;
  writer.join();
}

}  // namespace
