/*
 * Allocates COM strings with malloc and counts the live ones, so a string must go back through
 * SysFreeString once.
 */
#include "platform/bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/utf16_text.h"

namespace platform {
namespace {
std::atomic<uint32_t> g_live{0};
}  // namespace

BSTR SysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  const size_t units = std::char_traits<char16_t>::length(text);
  // One unit more for the NUL, which the memcpy brings along: "ab" takes 3 units, 6 bytes.
  auto* copy = static_cast<char16_t*>(std::malloc((units + 1) * sizeof(char16_t)));
  if (!copy) return nullptr;
  std::memcpy(copy, text, (units + 1) * sizeof(char16_t));
  ++g_live;
  return copy;
}

BSTR SysAllocStringUtf8(const std::string& text) {
  return SysAllocString(Utf8ToUtf16Text(text).c_str());
}

void SysFreeString(BSTR text) {
  if (!text) return;
  --g_live;
  std::free(text);
}

uint32_t LiveSysStrings() { return g_live; }

}  // namespace platform
