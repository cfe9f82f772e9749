// The program main object's argument queries.
#include "sup++/core/y_main.h"

#include <gtest/gtest.h>

#include "sup++/test/support/runtime_fixture.h"

namespace {

// Makes the main object instantiable with the inherited constructors; Run only counts its calls.
class Program : public TQ::YMain {
 public:
  using YMain::YMain;
  void Run() override { ++runs; }
  int runs = 0;
};

class YMainTest : public runtime_fixture::RuntimeTest {};

TEST_F(YMainTest, OptionsAreWholeArgumentsWithoutCase) {
  // Writable arrays, because argv holds char* and string literals are constant.
  char prog[] = "prog", silent[] = "-Silent", x[] = "x", eq[] = "-option=value", last[] = "-last";
  char* argv[] = {prog, silent, x, eq, last, nullptr};
  Program program(5, argv);
  struct {
    const char* option;
    bool present;
    const char* value;
  } const rows[] = {
      {"-silent", true, "x"}, {"x", true, "-option=value"}, {"PROG", true, "-Silent"},
      {"-last", true, ""},    {"-option", false, ""},       {"-sil", false, ""},
  };
  // The value is simply the following argument, even if that looks like an option itself: "x"
  // yields "-option=value". A last or absent option yields an empty string, so only the check
  // tells those two apart.
  for (const auto& row : rows) {
    EXPECT_EQ(program.CheckCommandlineOption(row.option), row.present) << row.option;
    EXPECT_EQ(program.GetCommandlineOptionString(row.option), row.value) << row.option;
  }
  EXPECT_EQ(program.GetArgC(), 5);
  // Lowering the count through the reference hides "x" at index 2 from later searches; the array
  // stays untouched.
  program.GetArgCRef() = 2;  // a library took arguments away
  EXPECT_FALSE(program.CheckCommandlineOption("x"));
  EXPECT_EQ(program.GetArgV(), argv);
  program.Run();
  EXPECT_EQ(program.runs, 1);
}

}  // namespace
