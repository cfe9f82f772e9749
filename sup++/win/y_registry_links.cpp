// Registry symbolic links: link keys made through the native API, and the
// "SymbolicLinkValue" that names a link's target.
#include <cstdio>

#include "sup++/win/class_trace.h"
#include "sup++/win/nt_records.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_registry_internal.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"

namespace TQ {

using namespace registry_detail;

namespace {

const char16_t kLinkValue[] = u"SymbolicLinkValue";
// Goes into the object attributes, so the link's path is matched without regard to case.
const uint32_t kCaseInsensitive = 0x40;
const uint32_t kRegistryFailed = 85;

// A negative status prints as its bit pattern: -1073741772 gives "C0000034".
std::string Hex(int32_t status) {
  char digits[16];
  snprintf(digits, sizeof digits, "%X", static_cast<uint32_t>(status));
  return digits;
}

}  // namespace

// Both names go to the native API as they are and no root directory is given, so link must be a
// full native path, such as one under \Registry\Machine. The key this object has open plays no
// part.
void YRegistry::CreateLink(const YString& link, const YString& target) {
  const char* function = "TQ::YRegistry::CreateLink";
  YGlobal* global = SvcGetGlobal();
  if (!global) RaiseOwn(SUP_EXC, __LINE__, function, SVC_NOT_SUPPORTED);
  YNtApi& nt = global->GetNtApi();
  std::u16string linkName = Wide(link, function);
  std::u16string targetName = Wide(target, function);
  // In bytes and without a closing NUL, as a link target is stored: 10 units give 20.
  const uint32_t targetBytes = static_cast<uint32_t>(targetName.size() * 2);

  // Points into linkName, which must stay unchanged until NtCreateKey has returned.
  _UNICODE_STRING name{static_cast<uint16_t>(linkName.size() * 2),
                       static_cast<uint16_t>(linkName.size() * 2), &linkName[0]};
  _OBJECT_ATTRIBUTES attributes{sizeof(_OBJECT_ATTRIBUTES), nullptr, &name,
                                kCaseInsensitive,           nullptr, nullptr};
  HANDLE key = nullptr;
  uint32_t disposition = 0;
  // REG_OPTION_CREATE_LINK makes the key itself a link. REG_OPTION_VOLATILE keeps it in memory
  // only, so it is gone after a restart.
  int32_t status = nt.NtCreateKey(&key, platform::KEY_ALL_ACCESS, &attributes, 0, nullptr,
                                  REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK, &disposition);
  // The thrown error carries only kRegistryFailed; the native status survives in the trace alone.
  if (status != 0) {
    ClassTrace(REG, "YRegistry:",
               "Failed to create link " + std::string(link) + " " + std::string(target) + " 0x" +
                   Hex(status));
    RaiseOwn(REG, __LINE__, function, kRegistryFailed);
  }
  _UNICODE_STRING valueName;
  nt.RtlInitUnicodeString(&valueName, kLinkValue);
  status = nt.NtSetValueKey(key, &valueName, 0, REG_LINK,
                            targetName.empty() ? nullptr : &targetName[0], targetBytes);
  // Closed before the status is looked at, so that a failed write gives up the handle too.
  nt.NtClose(key);
  if (status != 0) {
    ClassTrace(REG, "YRegistry:",
               "Failed to set link target " + std::string(link) + " " + std::string(target) +
                   " 0x" + Hex(status));
    RaiseOwn(REG, __LINE__, function, kRegistryFailed);
  }
}

// Writes to the key this object has open, with the length again counted without a NUL.
void YRegistry::SetValueLink(const YString& target) {
  const char* function = "TQ::YRegistry::SetValueLink";
  std::u16string units = Wide(target, function);
  uint32_t error = platform::RegSetValueEx(Handle(), kLinkValue, REG_LINK,
                                           reinterpret_cast<const uint8_t*>(units.data()),
                                           static_cast<uint32_t>(units.size() * 2));
  if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, function);
}

YString YRegistry::GetValueLink() const {
  // Leaves the value's type and bytes in m_valueType and m_buffer, which the next lines read.
  LoadKeyData("SymbolicLinkValue");
  if (m_valueType != REG_LINK) RaiseOwn(SUP_EXC, __LINE__, "TQ::YRegistry::GetValueLink");
  if (m_buffer.Size() < 2) return YString();
  std::string text;
  // Bytes become whole UTF-16 units: 20 bytes are 10 units, and an odd last byte is dropped.
  winext::ToUtf8(static_cast<const char16_t*>(m_buffer.GetBlock()), m_buffer.Size() / 2, &text);
  return YString(std::move(text));
}

}  // namespace TQ
