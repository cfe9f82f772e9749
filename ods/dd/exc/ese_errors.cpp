/*
 * Turns the codes of failed backup and restore steps into traced text and status numbers. A result
 * of kind EX2_ESE is described in the trace first and then looked up in a small table; a code the
 * table lacks is returned unchanged. Raw status words take a separate route that knows only one
 * replacement status, 3214.
 */
#include <cstdio>
#include <cstring>

#include "ods/dd/exc/result_mapping.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_message.h"

namespace {

struct EseMapping {
  uint32_t code;
  uint32_t status;
};

const EseMapping kEse[] = {
    {0xC7FE1F41, 3213}, {0xC7FE1F42, 3270}, {0xC7FE1F45, 3272}, {0xC7FE1F46, 3264},
    {0xC7FF07D4, 3271}, {0xC7FF07DB, 3258}, {0xC7FF0BCE, 3213}, {0xC800020E, 3258},
};

// The library's text of the code, else the system's; false when neither.
bool EseText(uint32_t code, char* text, uint32_t size) {
  return SvcExtGetOsErrorMessage(code, "esebcli2.dll", size, text) == 0 && text[0];
}

}  // namespace

void Ex2DescribeEseError(uint32_t code, char* out, uint32_t size) {
  char text[1024];
  if (!EseText(code, text, sizeof(text)))
    snprintf(text, sizeof(text), "EX2: Unknown Database error");
  Msg(CRITICAL, "EX2: Microsoft Exchange Error Description [0x%x]: %s", code, text);
  if (out && size) snprintf(out, size, "%s", text);
}

uint32_t Ex2ResultToStatus(Ex2Result result) {
  if (result.kind == EX2_OK) return 0;
  if (result.kind != EX2_ESE) return result.code;
  Ex2DescribeEseError(result.code);
  for (const EseMapping& mapping : kEse)
    if (mapping.code == result.code) return mapping.status;
  return result.code;
}

uint32_t Ex2CheckResult(uint32_t status) {
  // Smaller values pass through untouched: 3213 stays 3213, while 0xC7FE1F41 is traced and comes
  // out as 3214.
  if (status < 0x40000000) return status;
  char text[1024];
  if (EseText(status, text, sizeof(text)))
    Msg(CRITICAL, "EX2: Mapped OS error 0x%8.8lx: %s", status, text);
  else
    Msg(CRITICAL, "EX2: Could not map OS error 0x%x", status);
  return 3214;
}
