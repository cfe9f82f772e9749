// Msg tests the level's flag before it formats: a disabled level never
// reads its arguments.
#include <gtest/gtest.h>

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/trace/trace.h"
#include "support/trace_capture.h"

namespace {

TEST(MsgLevel, DisabledLevelReadsNoArgument) {
  std::memset(SvcGetGlobalDataEx()->traceEnabled, 0, SYS_TRACE_LEVELS);
  TraceCapture capture({INIT});
  // Formatting this text would read through the bad pointer.
  const char* bad = reinterpret_cast<const char*>(16);
  Msg(TIMER, "%s", bad);
  Msg(SYS_TRACE_LEVELS, "%s", bad);
  Msg(INIT, "%s %lu", "formatted", 7u);
  EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"formatted 7"}));
}

}  // namespace
