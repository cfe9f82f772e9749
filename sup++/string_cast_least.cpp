/*
 * Converts UTF-8 text to UTF-16 in a freshly allocated block owned by a shared_ptr, through one
 * stateless manager shared by the process.
 */
#include "sup++/string_cast_least.h"

#include "sup++/y_raise.h"
#include "sup++/y_string.h"
#include "sup/memory.h"
#include "sup/status.h"
#include "sup/trace.h"
#include "sup/unicode.h"

namespace TQ {

std::shared_ptr<char16_t> YStringCastManager::Cast(const YString& text) const {
  static const char kFunction[] = "TQ::YStringCastManager::Cast";
  static const char kSource[] = "sup++\\YStringCastManager";
  // One UTF-8 byte never yields more than one UTF-16 unit, so this always suffices: a two-byte
  // character gets 6 bytes and needs 4. In 64 bits the sum cannot wrap; 0x7FFFFFFF bytes of text
  // give 0x100000000, which is refused instead of being cut to 0.
  const uint64_t bytes = uint64_t(text.size()) * 2 + 2;
  void* block = nullptr;
  uint32_t status = bytes > UINT32_MAX ? uint32_t(SVC_OUT_OF_MEMORY)
                                       : Rel_SvcAllocateMemory(uint32_t(bytes), 0,
                                                               "Utf16 string m_utf16StringCache",
                                                               &block);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, kFunction);
  // Owned at once, so that a failure below releases the block.
  std::shared_ptr<char16_t> copy(static_cast<char16_t*>(block),
                                 [](char16_t* p) { Rel_SvcReleaseMemory(p); });
  if (!Utf8ToUtf16(copy.get(), text.c_str(), uint32_t(text.size()) + 1)) {
    YRaiseInfo(CRITICAL, SVC_BAD_UTF8, 0, __LINE__, kSource, kFunction,
               "Unable to convert UTF-8 to UTF-16");
  }
  return copy;
}

}  // namespace TQ

SVCAPI TQ::YStringCastManager* SvcGetStringCastManager() {
  // Built on the first call; C++ makes that initialisation thread-safe.
  static TQ::YStringCastManager manager;
  return &manager;
}
