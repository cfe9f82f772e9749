#include "sup++/util/number_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sup++/core/y_error.h"
#include "sup/core/status.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace TQ {
// Stand-ins for a plain and a nested class of the namespace.
class YProbeLogBase {
 public:
  virtual ~YProbeLogBase() = default;
};
class YProbeMutex {
 public:
  class YLock {};
};
}  // namespace TQ

namespace {

using namespace TQ::YUtil;

TEST(NumberStringTest, NumberToString) {
  EXPECT_EQ(std::string(NumberToString<uint32_t>(42)), "42");
  EXPECT_EQ(std::string(NumberToString<uint32_t>(42, true)), "0x000002a");
  EXPECT_EQ(std::string(NumberToString<uint32_t>(0x12345678, true)), "0x12345678");
  EXPECT_EQ(std::string(NumberToString<uint64_t>(255, true)), "0x000000000ff");
  EXPECT_EQ(std::string(NumberToString<uint64_t>(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(std::string(NumberToString<bool>(true, true)), "0x0001");
  EXPECT_EQ(std::string(NumberToString<bool>(false)), "0");
  EXPECT_EQ(std::string(NumberToString<uint16_t>(0xAB, true)), "0x000ab");
  EXPECT_EQ(std::string(NumberToString<int32_t>(-5)), "-5");
}

TEST(NumberStringTest, StringToNumber) {
  struct Row {
    const char* text;
    bool hexadecimal;
    uint32_t expected;
  } rows[] = {
      {"0x1F", false, 31},  {"0X1f", false, 31},      {"1F", true, 31},
      {"12abc", false, 12}, {"  77 tail", false, 77}, {"4294967295", false, 0xFFFFFFFFu},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(StringToNumber<uint32_t>(row.text, row.hexadecimal), row.expected);
  }
  EXPECT_EQ(StringToNumber<uint64_t>("0x123456789a"), 0x123456789aull);
  EXPECT_EQ(StringToNumber<uint16_t>("65535"), 65535u);
}

TEST(NumberStringTest, TextThatIsNotANumberThrows) {
  struct Row {
    const char* text;
    std::function<void()> read;
  } rows[] = {
      {"abc", [] { StringToNumber<uint32_t>("abc"); }},
      {"", [] { StringToNumber<uint32_t>(""); }},
      {"99999999999", [] { StringToNumber<uint32_t>("99999999999"); }},
      {"70000", [] { StringToNumber<uint16_t>("70000"); }},
      {"yes", [] { StringToNumber<bool>("yes"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TraceCapture trace({SUP_EXC});
    TQ::YError error = Thrown(row.read);
    EXPECT_EQ(error.GetCcode(), SVC_NOT_A_NUMBER);
    EXPECT_EQ(error.GetMessageMask(), SUP_EXC);
    EXPECT_STREQ(error.GetFunction(), "TQ::YUtil::StringToNumber");
    EXPECT_STREQ(error.GetFile(), "sup++\\YUtil");
    EXPECT_EQ(std::string(error.GetInfo().GetString()), row.text);
    EXPECT_TRUE(trace.Contains("TQ::YUtil::StringToNumber"));
  }
}

TEST(NumberStringTest, StringToBool) {
  struct Row {
    const char* text;
    bool expected;
  } rows[] = {{"TRUE", true},     {"trueish", true}, {"False", false},
              {"falsely", false}, {"1", true},       {"0", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(StringToNumber<bool>(row.text), row.expected);
  }
}

TEST(NumberStringTest, DoubleToStringCutsDecimals) {
  struct Row {
    double value;
    uint32_t decimals;
    const char* expected;
  } rows[] = {{3.14159, 2, "3.14"}, {2.999, 2, "2.99"},     {5, 2, "5"},
              {-0.5, 3, "-0.5"},    {1.0 / 3, 4, "0.3333"}, {2.5, 0, "2."}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(std::string(DoubleToString(row.value, row.decimals)), row.expected);
  }
}

TEST(NumberStringTest, ClassNamePrefix) {
  EXPECT_EQ(std::string(GetClassNameFromTypeInfo(typeid(TQ::YProbeLogBase))), "YProbeLogBase:");
  EXPECT_EQ(std::string(GetClassNameFromTypeInfo(typeid(TQ::YProbeMutex::YLock))),
            "YProbeMutex::YLock:");
  // A name with blanks is cut at the first one.
  EXPECT_EQ(std::string(GetClassNameFromTypeInfo(typeid(unsigned int))), "unsigned:");
}

TEST(NumberStringTest, PathSeparators) {
  EXPECT_EQ(std::string(ConvertToOsPathSep("C:/a/b")), "C:\\a\\b");
  EXPECT_EQ(std::string(ConvertToOsPathSep("")), "");
  EXPECT_TRUE(IsPathSep('\\', "\\"));
  EXPECT_TRUE(IsPathSep('/', "/\\"));
  EXPECT_FALSE(IsPathSep('\\', "/\\"));
  EXPECT_FALSE(IsPathSep('\\', nullptr));
}

}  // namespace
