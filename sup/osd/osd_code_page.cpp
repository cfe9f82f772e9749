/*
 * Wraps the code page converters so that their failure result of 0 becomes an empty terminated
 * text and SVC_BAD_ARGUMENT. Size 0 is refused first because even the terminator would not fit.
 */
#include "sup/osd/osd_code_page.h"

#include "platform/machine.h"
#include "sup/core/status.h"
#include "sup/text/code_page.h"

uint32_t OsdUtf16ToMbcs(unsigned char* out, const char16_t* text, uint32_t size) {
  if (size == 0) return SVC_BAD_ARGUMENT;
  if (CodePageFromUtf16(platform::AnsiCodePage(), out, text, size) != 0) return SVC_OK;
  out[0] = 0;
  return SVC_BAD_ARGUMENT;
}

uint32_t OsdMbcsToUtf16(char16_t* out, const unsigned char* text, uint32_t size) {
  if (size == 0) return SVC_BAD_ARGUMENT;
  if (CodePageToUtf16(platform::AnsiCodePage(), out, text, size) != 0) return SVC_OK;
  out[0] = 0;
  return SVC_BAD_ARGUMENT;
}
