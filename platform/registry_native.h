// ntdll.dll's registry key functions over the registry of the emulated
// machine: keys named natively ("\Registry\Machine\...", "\Registry\User\..."
// or relative to an open key), results as NTSTATUS values. Key handles are
// the registry's HKEY handles. Safe from any thread.
#pragma once

#include <cstdint>

#include "platform/native_files.h"
#include "platform/registry.h"

namespace platform {

enum : uint32_t {
  STATUS_UNSUCCESSFUL = 0xC0000001,
  STATUS_ACCESS_DENIED = 0xC0000022,
  STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034,
  STATUS_OBJECT_NAME_COLLISION = 0xC0000035,
  STATUS_OBJECT_PATH_SYNTAX_BAD = 0xC000003B,
  STATUS_CHILD_MUST_BE_VOLATILE = 0xC0000181,
  STATUS_KEY_DELETED = 0xC000017C,
  OBJ_CASE_INSENSITIVE = 0x40,
};

// Opens or creates the key (the options of RegCreateKeyEx: volatile, link,
// open link); STATUS_OBJECT_NAME_COLLISION for a link over an existing key.
int32_t NtCreateKey(HANDLE* key, uint32_t access, NativeObjectAttributes* attributes,
                    uint32_t titleIndex, NativeCountedString* keyClass, uint32_t options,
                    uint32_t* disposition);
int32_t NtSetValueKey(HANDLE key, NativeCountedString* valueName, uint32_t titleIndex,
                      uint32_t type, void* data, uint32_t size);
// Deletes the open key (without subkeys); the handle stays to be closed.
int32_t NtDeleteKey(HANDLE key);
// Closes a key handle, or any other handle of the machine.
int32_t NtClose(HANDLE handle);
void RtlInitUnicodeString(NativeCountedString* target, const char16_t* source);

}  // namespace platform
