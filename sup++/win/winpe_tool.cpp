/*
 * Joins a program and its arguments into one quoted command line, runs it and turns failures into
 * errors. Quoting comes after the expansion of the program path, so blanks that the expansion
 * brings in stay inside the quotes.
 */
#include "sup++/win/winpe_tool.h"

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/win_util.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"
#include "sup/winext/process_helpers.h"

namespace TQ {
namespace {

const char kFile[] = "sup++\\win\\YWinpeUtil";
const char kFunction[] = "TQ::YWinpeUtil::RunWinpeTool";

}  // namespace

std::string QuoteWindowsArgument(const std::string& argument) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      // Held back, because how many to write depends on the character that follows: a\b keeps one,
      // a\"b needs three.
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    out += c;
    backslashes = 0;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

void RunWinpeTool(const char* program, std::initializer_list<std::string> arguments,
                  uint32_t waitMs) {
  std::string line = QuoteWindowsArgument(YWinUtil::ExpandEnvironmentMacros(YString(program)));
  for (const std::string& argument : arguments) line += " " + QuoteWindowsArgument(argument);
  Msg(SOFTBUS, "Executing shell command %s", line.c_str());
  uint32_t code = 0;
  const uint32_t status =
      SvcExecuteShellCommandExEx(0, line.c_str(), waitMs, 0, &code, nullptr, nullptr, 0, nullptr);
  // The run's own status is tested before the tool's exit code.
  if (status != SVC_OK)
    YRaiseInfo(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFile, kFunction, line.c_str());
  if (code != 0)
    YRaiseInfo(CRITICAL, code, YERROR_KIND_WIN32, __LINE__, kFile, kFunction, line.c_str());
}

}  // namespace TQ
