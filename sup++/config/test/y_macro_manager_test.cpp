// Private macro contexts of the class layer: strict expansion of the custom
// macro, lenient chained expansion of the macro manager, and release of the
// contexts.
#include "sup++/config/y_macro_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "sup++/test/support/thrown.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"

namespace {

using TQ::YCustomMacro;
using TQ::YMacroManager;
using TQ::YString;

// The library is started and shut down around each test, while the LibraryMachine is set up once
// for the suite.
class MacroClassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("y_macro_manager_test"); }
  static void TearDownTestSuite() { LibraryMachine::Remove(); }

  void SetUp() override { ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK); }
  void TearDown() override { SvcDeinitialize(kFlags); }

  // Counts the macro handles in the library rather than those of one object, so a test compares it
  // with a value taken beforehand.
  static uint32_t Contexts() {
    uint32_t count = 0;
    SvcGetResourceCountOfType(HANDLE_TYPE_MACRO, &count);
    return count;
  }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
};

TEST_F(MacroClassTest, CustomMacroExpandsKnownNames) {
  YCustomMacro macros;
  macros.AddCustomMacro("qone", "first");
  // The value itself contains a macro: the expected "[first]" shows that values are expanded too,
  // not just the text passed in.
  macros.AddCustomMacro("qnest", "[$qone$]");
  macros.AddCustomMacro("qtwice", "old");
  // Same name as the line above apart from case, so it replaces that value and "$qtwice$" gives
  // "new".
  macros.AddCustomMacro("QTWICE", "new");
  // A "$" without a partner stays as text, and "$$" yields one dollar sign, so "$$qone" ends as
  // "$qone" and not as "$first".
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"no macros here", "no macros here"},
      {"", ""},
      {"costs $5 each", "costs $5 each"},
      {"a $qone$ b", "a first b"},
      {"$QONE$", "first"},
      {"$qnest$", "[first]"},
      {"$qtwice$", "new"},
      {"$$qone", "$qone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(macros.ExpandMacros(c.text)), c.expected) << c.text;
  }
}

TEST_F(MacroClassTest, CustomMacroThrowsForUnknownAndTooLongNames) {
  YCustomMacro macros;
  TQ::YError unknown = Thrown([&] { macros.ExpandMacros("a $qnothingdefinesthis$ b"); });
  EXPECT_EQ(unknown.GetCcode(), 64u);
  EXPECT_EQ(unknown.GetMessageMask(), SUP_EXC);
  // This name is undefined as well, yet code 96 instead of 64 is expected: excess length is
  // reported as its own error.
  std::string longName = "$" + std::string(70, 'q') + "$";
  EXPECT_EQ(Thrown([&] { macros.ExpandMacros(longName.c_str()); }).GetCcode(), 96u);
}

TEST_F(MacroClassTest, FullContextThrowsForCustomAndIsIgnoredByManager) {
  YCustomMacro macros;
  YMacroManager manager;
  // The names qk0 to qk255 all differ, since a repeated name would replace a value instead of
  // taking another place. The 257th name is the first that must fail.
  for (int i = 0; i < 256; ++i) {
    std::string name = "qk" + std::to_string(i);
    macros.AddCustomMacro(name.c_str(), "v");
    manager.DefineMacro(name.c_str(), "v");
  }
  TQ::YError full = Thrown([&] { macros.AddCustomMacro("qextra", "v"); });
  EXPECT_EQ(full.GetCcode(), 30u);
  EXPECT_EQ(full.GetMessageMask(), CRITICAL);
  // The manager gives no sign of the refused definition; it shows only in the expansion, where the
  // name stays as literal text.
  manager.DefineMacro("qextra", "v");
  EXPECT_EQ(std::string(manager.ExpandString("$qextra$")), "$qextra$");
}

TEST_F(MacroClassTest, ManagerChainPrefersTheChild) {
  YMacroManager parent;
  YMacroManager child(&parent);
  parent.DefineMacro("qparentonly", "p");
  parent.DefineMacro("qboth", "from parent");
  child.DefineMacro("qboth", "first");
  child.DefineMacro("qboth", "from child");
  child.DefineMacro("qchildonly", "c");

  // "qboth" exists in both contexts and the child's latest value wins; "qparentonly" is found
  // through the parent, and the unknown name keeps its dollar signs.
  EXPECT_EQ(std::string(child.ExpandString("$qparentonly$ $qboth$ $qchildonly$ $qnone$")),
            "p from child c $qnone$");
  // Lookup runs from child to parent only, so the child's definitions are invisible here and leave
  // the parent's "qboth" unchanged.
  EXPECT_EQ(std::string(parent.ExpandString("$qboth$ $qchildonly$")), "from parent $qchildonly$");
}

TEST_F(MacroClassTest, ManagerRefusesTextsThatDoNotFitItsBuffer) {
  YMacroManager manager;
  // The longest text accepted: 4095 characters and a NUL make 4096 bytes. One more character gives
  // code 36.
  std::string fits(4095, 'x');
  EXPECT_EQ(std::string(manager.ExpandString(fits.c_str())), fits);
  std::string tooLong(4096, 'x');
  EXPECT_EQ(Thrown([&] { manager.ExpandString(tooLong.c_str()); }).GetCcode(), 36u);
}

TEST_F(MacroClassTest, EachObjectReleasesItsContext) {
  const uint32_t before = Contexts();
  {
    YCustomMacro macros;
    YMacroManager manager;
    // One handle for each of the two objects; leaving the scope destroys both, and the count must
    // return to its starting value.
    EXPECT_EQ(Contexts(), before + 2);
  }
  EXPECT_EQ(Contexts(), before);
}

}  // namespace
