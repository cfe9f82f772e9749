/*
 * Carries native registry calls over to the Win32-style registry functions and turns their error
 * codes into NTSTATUS values. A native name is first split into a predefined root, or an already
 * open key, and the path below it; then RegCreateKeyEx does the work. Nothing is kept between
 * calls here, so locking, rights and handle checks are those of the registry functions.
 */
#include "platform/registry_native.h"

#include <string>

#include "platform/handles.h"
#include "platform/registry_tree.h"

namespace platform {
namespace {

// An error without a case here becomes STATUS_UNSUCCESSFUL. ERROR_CANT_RESOLVE_FILENAME from too
// long a chain of links, for example, reaches the caller that way.
int32_t Status(uint32_t error) {
  switch (error) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case ERROR_ALREADY_EXISTS:
      return int32_t(STATUS_OBJECT_NAME_COLLISION);
    case ERROR_FILE_NOT_FOUND:
      return int32_t(STATUS_OBJECT_NAME_NOT_FOUND);
    case ERROR_ACCESS_DENIED:
      return int32_t(STATUS_ACCESS_DENIED);
    case ERROR_INVALID_HANDLE:
      return int32_t(STATUS_INVALID_HANDLE);
    case ERROR_INVALID_PARAMETER:
      return int32_t(STATUS_INVALID_PARAMETER);
    case ERROR_CHILD_MUST_BE_VOLATILE:
      return int32_t(STATUS_CHILD_MUST_BE_VOLATILE);
    case ERROR_KEY_DELETED:
      return int32_t(STATUS_KEY_DELETED);
    default:
      return int32_t(STATUS_UNSUCCESSFUL);
  }
}

// Length counts bytes and the text needs no terminator: a Length of 10 gives 5 units.
std::u16string Counted(const NativeCountedString* text) {
  if (!text || !text->Buffer) return std::u16string();
  return std::u16string(text->Buffer, text->Length / 2);
}

// The root key and the path below it of a native name.
bool SplitName(const NativeObjectAttributes& attributes, HKEY* root, std::u16string* path) {
  const std::u16string name = Counted(attributes.ObjectName);
  // With an open key as the base the name is already relative, so it is not compared with the
  // roots.
  if (attributes.RootDirectory) {
    *root = static_cast<HKEY>(attributes.RootDirectory);
    *path = name;
    return true;
  }
  static const struct {
    const char16_t* prefix;
    HKEY root;
  } kRoots[] = {{u"\\REGISTRY\\MACHINE", HKEY_LOCAL_MACHINE}, {u"\\REGISTRY\\USER", HKEY_USERS}};
  for (const auto& entry : kRoots)
    if (AfterRootName(name, entry.prefix, path)) {
      *root = entry.root;
      return true;
    }
  return false;
}

}  // namespace

int32_t NtCreateKey(HANDLE* key, uint32_t access, NativeObjectAttributes* attributes,
                    uint32_t titleIndex, NativeCountedString* keyClass, uint32_t options,
                    uint32_t* disposition) {
  (void)titleIndex;
  (void)keyClass;
  if (!key || !attributes) return int32_t(STATUS_INVALID_PARAMETER);
  *key = nullptr;
  HKEY root = nullptr;
  std::u16string path;
  if (!SplitName(*attributes, &root, &path)) return int32_t(STATUS_OBJECT_PATH_SYNTAX_BAD);
  HKEY opened = nullptr;
  // The Win32 handle goes to the caller only on success; a failure leaves the null stored above.
  uint32_t error = RegCreateKeyEx(root, path.c_str(), options, access, &opened, disposition);
  if (error == ERROR_SUCCESS) *key = opened;
  return Status(error);
}

int32_t NtSetValueKey(HANDLE key, NativeCountedString* valueName, uint32_t titleIndex,
                      uint32_t type, void* data, uint32_t size) {
  (void)titleIndex;
  const std::u16string name = Counted(valueName);
  return Status(RegSetValueEx(static_cast<HKEY>(key), name.c_str(), type,
                              static_cast<const uint8_t*>(data), size));
}

int32_t NtDeleteKey(HANDLE key) { return Status(RegDeleteOpenKey(static_cast<HKEY>(key))); }

int32_t NtClose(HANDLE handle) {
  // Key handles are tried first. RegCloseKey only looks the value up among its open handles, so
  // another kind of handle comes back refused and goes on to CloseHandle.
  if (RegCloseKey(static_cast<HKEY>(handle)) == ERROR_SUCCESS) return int32_t(STATUS_SUCCESS);
  return CloseHandle(handle) ? int32_t(STATUS_SUCCESS) : int32_t(STATUS_INVALID_HANDLE);
}

void RtlInitUnicodeString(NativeCountedString* target, const char16_t* source) {
  if (!target) return;
  const size_t units = source ? std::char_traits<char16_t>::length(source) : 0;
  // Nothing is copied: the target points at source, which must outlive it. For u"Run" Length is 6
  // and MaximumLength 8, the terminator included.
  target->Buffer = const_cast<char16_t*>(source);
  target->Length = uint16_t(units * 2);
  target->MaximumLength = uint16_t(source ? units * 2 + 2 : 0);
}

}  // namespace platform
