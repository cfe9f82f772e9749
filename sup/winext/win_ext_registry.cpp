/*
 * Reads, writes, enumerates and deletes registry keys and values for callers that use UTF-8,
 * converting names and text to UTF-16 on the way in and back on the way out. The open and create
 * forms all end in one shared helper, as do the two enumerations, while the value functions share
 * a raw read and a raw write. The subkey forms open a key, call the matching function for an open
 * key and close it again, so limits and failure codes are set in those inner functions.
 */
#include "sup/winext/win_ext_registry.h"

#include <cstring>
#include <string>
#include <vector>

#include "sup/core/status.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_registry_text.h"

using winext::CopyOut;
using winext::ToUtf8;
using winext::ToWide;

namespace {

const uint32_t kRegistryFailed = 85;
const uint32_t kLongestKeyName = 256;

// The traces print the code with %ld, which takes a signed value.
int32_t Code(uint32_t error) { return static_cast<int32_t>(error); }

// Opens or creates (create) a key; step by step as both share it.
uint32_t OpenOrCreate(bool create, uint32_t level, const char* machine, HKEY key,
                      const char* subkey, uint32_t access, uint32_t options, uint32_t* disposition,
                      HKEY* result) {
  const char* failure =
      create ? "Wrg: Unable to create key %s (%ld)" : "Wrg: Unable to open key %s (%ld)";
  const char* shown = subkey ? subkey : "";
  // Cleared before anything can fail, so that the caller does not find an old handle after an
  // error.
  if (result) *result = nullptr;
  if (access == 0) access = platform::KEY_ALL_ACCESS;
  HKEY root = key;
  bool connected = false;
  if (machine && *machine) {
    std::u16string name;
    // The name is given without backslashes, which are added here: "host1" becomes "\\host1". On
    // success root is the remote counterpart of key.
    uint32_t error = ToWide((std::string("\\\\") + machine).c_str(), &name)
                         ? platform::RegConnectRegistry(name.c_str(), key, &root)
                         : ERROR_INVALID_NAME;
    if (error != ERROR_SUCCESS) {
      Msg(level, failure, shown, Code(error));
      return kRegistryFailed;
    }
    connected = true;
  }
  std::u16string wide;
  // Stays in force when the subkey's name cannot be converted, so that case is traced like a
  // registry error.
  uint32_t error = ERROR_INVALID_NAME;
  if (ToWide(subkey, &wide))
    error = create
                ? platform::RegCreateKeyEx(root, wide.c_str(), options, access, result, disposition)
                : platform::RegOpenKeyEx(root, wide.c_str(), 0, access, result);
  // Only a root obtained by connecting is ours to close; otherwise root is the caller's own key.
  if (connected) platform::RegCloseKey(root);
  if (error != ERROR_SUCCESS) {
    Msg(level, failure, shown, Code(error));
    return kRegistryFailed;
  }
  return SVC_OK;
}

// Enumerates a subkey (values) or a value name into the output.
uint32_t EnumName(bool values, uint32_t level, HKEY key, uint32_t index, uint32_t size, char* out) {
  // The extra unit keeps the buffer non-empty when size is 0.
  std::vector<char16_t> name(size + 1);
  // In: the capacity in characters. Out: the name's length without its NUL, which the conversion
  // below relies on.
  uint32_t length = size;
  uint32_t error =
      values ? platform::RegEnumValue(key, index, name.data(), &length, nullptr, nullptr, nullptr)
             : platform::RegEnumKeyEx(key, index, name.data(), &length, nullptr);
  // The normal end of a walk, so it is not traced; SvcExtRegDeleteKey depends on telling it from a
  // real failure.
  if (error == ERROR_NO_MORE_ITEMS) return SVC_NOT_FOUND;
  std::string text;
  // A name that fits as characters but not as UTF-8 bytes is too long too.
  if (error == ERROR_SUCCESS && !(ToUtf8(name.data(), length, &text) && CopyOut(text, size, out)))
    error = ERROR_MORE_DATA;
  if (error != ERROR_SUCCESS) {
    Msg(level, "Wrg: Unable to enum key (%ld)", Code(error));
    return kRegistryFailed;
  }
  return SVC_OK;
}

uint32_t SetValue(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
  std::u16string wide;
  if (!ToWide(name, &wide)) return ERROR_INVALID_NAME;
  return platform::RegSetValueEx(key, wide.c_str(), type, static_cast<const uint8_t*>(data), size);
}

// Reads a value into a buffer of capacity bytes; 85 on any failure.
uint32_t QueryValue(HKEY key, const char* name, uint32_t capacity, uint32_t* type,
                    std::vector<uint8_t>* data) {
  std::u16string wide;
  if (!ToWide(name, &wide)) return kRegistryFailed;
  data->resize(capacity);
  uint32_t size = capacity;
  // A value larger than capacity fails here as well, so callers choose capacity as the longest
  // value they accept.
  if (platform::RegQueryValueEx(key, wide.c_str(), type, data->data(), &size) != ERROR_SUCCESS)
    return kRegistryFailed;
  // Cut to the bytes really stored, so that callers can take the value's length from the vector.
  data->resize(size);
  return SVC_OK;
}

}  // namespace

uint32_t SvcExtRegOpenKeyEx(uint32_t level, const char* machine, HKEY key, const char* subkey,
                            uint32_t access, HKEY* result) {
  return OpenOrCreate(false, level, machine, key, subkey, access, 0, nullptr, result);
}

uint32_t SvcExtRegOpenKey(uint32_t level, HKEY key, const char* subkey, uint32_t access,
                          HKEY* result) {
  return SvcExtRegOpenKeyEx(level, nullptr, key, subkey, access, result);
}

uint32_t SvcExtRegCreateKeyEx(uint32_t level, const char* machine, HKEY key, const char* subkey,
                              uint32_t access, uint32_t options, uint32_t* disposition,
                              HKEY* result) {
  return OpenOrCreate(true, level, machine, key, subkey, access, options, disposition, result);
}

uint32_t SvcExtRegCreateKey(uint32_t level, HKEY key, const char* subkey, uint32_t access,
                            uint32_t options, uint32_t* disposition, HKEY* result) {
  return SvcExtRegCreateKeyEx(level, nullptr, key, subkey, access, options, disposition, result);
}

uint32_t SvcExtRegCloseKey(uint32_t level, HKEY key) {
  uint32_t error = platform::RegCloseKey(key);
  if (error == ERROR_SUCCESS) return SVC_OK;
  Msg(level, "Wrg: Unable to close key (%ld)", Code(error));
  return kRegistryFailed;
}

uint32_t SvcExtRegEnumKey(uint32_t level, HKEY key, uint32_t index, uint32_t size, char* name) {
  return EnumName(false, level, key, index, size, name);
}

uint32_t SvcExtRegEnumValue(uint32_t level, HKEY key, uint32_t index, uint32_t size, char* name) {
  return EnumName(true, level, key, index, size, name);
}

uint32_t SvcExtRegDeleteKey(uint32_t level, HKEY key, const char* subkey) {
  HKEY opened = nullptr;
  // Listing the children needs the enumerate right. The recursive calls open each child through
  // this handle, so one handle stays open for each level of the tree.
  uint32_t status = SvcExtRegOpenKey(level, key, subkey,
                                     platform::KEY_ENUMERATE_SUB_KEYS | platform::DELETE, &opened);
  if (status != SVC_OK) return status;
  uint32_t index = 0;
  char child[kLongestKeyName + 1];
  // With children A, B and C, deleting A moves B to index 0. If B cannot be deleted, index becomes
  // 1, where C now stands; once C is gone, index 1 is past the end and the walk stops.
  while ((status = SvcExtRegEnumKey(level, opened, index, sizeof child, child)) == SVC_OK) {
    // A child that stays moves the walk on; a deleted one makes room.
    if (SvcExtRegDeleteKey(level, opened, child) != SVC_OK) ++index;
  }
  // Closed before the deletion, because Windows keeps a deleted key until its last handle is
  // closed.
  platform::RegCloseKey(opened);
  // Any status other than the end of the list means that the children were not all visited, so the
  // key itself is left alone.
  if (status != SVC_NOT_FOUND) return status;
  std::u16string wide;
  // Windows refuses to delete a key that still has subkeys, so a child that stayed behind makes
  // this fail and the 85 passes up through its ancestors.
  if (!ToWide(subkey, &wide) || platform::RegDeleteKey(key, wide.c_str()) != ERROR_SUCCESS)
    return kRegistryFailed;
  return SVC_OK;
}

uint32_t SvcExtRegGetValueDword(uint32_t, HKEY key, const char* name, uint32_t* value) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // The capacity of 4 rejects longer values and the size check shorter ones, so *value is written
  // only from a complete REG_DWORD.
  if (QueryValue(key, name, 4, &type, &data) != SVC_OK || type != REG_DWORD || data.size() != 4)
    return kRegistryFailed;
  memcpy(value, data.data(), 4);
  return SVC_OK;
}

uint32_t SvcExtRegSetValueDword(uint32_t level, HKEY key, const char* name, uint32_t value) {
  uint32_t error = SetValue(key, name, REG_DWORD, &value, 4);
  if (error == ERROR_SUCCESS) return SVC_OK;
  Msg(level, "Wrg: Unable to put %s Dword (%ld)", name ? name : "", Code(error));
  return kRegistryFailed;
}

uint32_t SvcExtRegGetValueString(uint32_t, HKEY key, const char* name, uint32_t size, char* text) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Each UTF-16 unit takes at least one byte in UTF-8, so text that fits size bytes has at most
  // size units, or size * 2 bytes. Anything longer could not be returned anyway.
  if (QueryValue(key, name, size * 2, &type, &data) != SVC_OK ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return kRegistryFailed;
  std::u16string units(data.size() / 2, u'\0');
  memcpy(&units[0], data.data(), units.size() * 2);
  std::string utf8;
  // The registry does not guarantee a stored NUL. The string's own terminator bounds the search
  // for the end, and anything after a first stored NUL is dropped.
  if (!ToUtf8(units.c_str(), std::char_traits<char16_t>::length(units.c_str()), &utf8) ||
      !CopyOut(utf8, size, text))
    return kRegistryFailed;
  return SVC_OK;
}

uint32_t SvcExtRegSetValueString(uint32_t level, HKEY key, const char* name, const char* text) {
  std::u16string wide;
  uint32_t error = ERROR_INVALID_NAME;
  // The stored size counts bytes and includes the NUL: "on" is written as (2 + 1) * 2 = 6 bytes.
  if (ToWide(text, &wide))
    error = SetValue(key, name, REG_SZ, wide.c_str(), static_cast<uint32_t>((wide.size() + 1) * 2));
  if (error == ERROR_SUCCESS) return SVC_OK;
  Msg(level, "Wrg: Unable to put %s String (%ld)", name ? name : "", Code(error));
  return kRegistryFailed;
}

uint32_t SvcExtRegGetValueMultiString(uint32_t, HKEY key, const char* name, uint32_t size,
                                      uint32_t* valueSize, char* multi) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (QueryValue(key, name, size * 2, &type, &data) != SVC_OK) return kRegistryFailed;
  // Set as soon as the value has been read, so the caller gets the size even when the type or the
  // fit is refused below. If the read itself fails, it is left untouched.
  if (valueSize) *valueSize = static_cast<uint32_t>(data.size() / 2);
  if (type != REG_MULTI_SZ || !multi || size == 0) return kRegistryFailed;
  std::u16string units(data.size() / 2, u'\0');
  if (!units.empty()) memcpy(&units[0], data.data(), units.size() * 2);
  std::string out;
  size_t at = 0;
  // An empty string ends the list. For "a\0bc\0\0" the entries start at 0 and 2, and the NUL at 5
  // stops the loop.
  while (at < units.size() && units[at] != u'\0') {
    size_t end = units.find(u'\0', at);
    // A last string stored without its NUL runs to the end of the data; at then passes the end and
    // the loop stops.
    if (end == std::u16string::npos) end = units.size();
    std::string entry;
    if (!ToUtf8(units.c_str() + at, end - at, &entry)) return kRegistryFailed;
    out += entry;
    out.push_back('\0');
    at = end + 1;
  }
  // Every string must fit with the final NUL: a cut list would lose data.
  if (out.size() + 1 > size) return kRegistryFailed;
  memcpy(multi, out.data(), out.size());
  multi[out.size()] = '\0';
  return SVC_OK;
}

uint32_t SvcExtRegSetValueMultiString(uint32_t level, HKEY key, const char* name,
                                      const char* multi) {
  std::u16string data;
  uint32_t error = ERROR_SUCCESS;
  // Steps over each string and its NUL to the next one. A null or empty list skips the loop and is
  // stored as a single NUL.
  for (const char* entry = multi; entry && *entry; entry += strlen(entry) + 1) {
    std::u16string wide;
    if (!ToWide(entry, &wide)) {
      // One string that cannot be converted abandons the whole write, so the old value stays
      // instead of being replaced by a shortened list.
      error = ERROR_INVALID_NAME;
      break;
    }
    data += wide;
    data.push_back(u'\0');
  }
  // Closes the list: "a" and "bc" give 2 + 3 + 1 = 6 units, written as 12 bytes.
  data.push_back(u'\0');
  if (error == ERROR_SUCCESS)
    error = SetValue(key, name, REG_MULTI_SZ, data.data(), static_cast<uint32_t>(data.size() * 2));
  if (error == ERROR_SUCCESS) return SVC_OK;
  Msg(level, "Wrg: Unable to put %s Multi String (%ld)", name ? name : "", Code(error));
  return kRegistryFailed;
}

uint32_t SvcExtRegDeleteValue(uint32_t level, HKEY key, const char* name) {
  std::u16string wide;
  uint32_t error =
      ToWide(name, &wide) ? platform::RegDeleteValue(key, wide.c_str()) : ERROR_INVALID_NAME;
  if (error == ERROR_SUCCESS) return SVC_OK;
  Msg(level, "Wrg: Unable to delete value %s (%ld)", name ? name : "", Code(error));
  return kRegistryFailed;
}

uint32_t SvcExtRegGetMultiStringLength(const char* multi) {
  uint32_t length = 0;
  // For "a" and "bc" this adds 2 and 3, and the final NUL makes 6. A null list counts as empty and
  // gives 1.
  for (const char* entry = multi; entry && *entry; entry += strlen(entry) + 1)
    length += static_cast<uint32_t>(strlen(entry)) + 1;
  return length + 1;
}

uint32_t SvcExtRegAppendToMultiString(uint32_t level, const char* text, uint32_t size,
                                      char* multi) {
  uint32_t length = SvcExtRegGetMultiStringLength(multi);
  uint32_t added = text ? static_cast<uint32_t>(strlen(text)) : 0;
  // The new list takes length + added + 1 bytes and must stay below size. Appending "d" to a list
  // of 6 bytes makes 8, so size has to be at least 9.
  if (!multi || added + length + 1 >= size) {
    if (level != 0) Msg(level, "Wrg: Multivalue string too long");
    return kRegistryFailed;
  }
  // Starts on the old final NUL, so the new string directly follows the last one. In the example
  // "d" and its NUL go to offsets 5 and 6, and the new final NUL to 7.
  memcpy(multi + length - 1, text ? text : "", added + 1);
  multi[length + added] = '\0';
  return SVC_OK;
}

uint32_t SvcExtRegGetSubValueDword(uint32_t level, HKEY key, const char* subkey, const char* name,
                                   uint32_t* value) {
  if (!subkey || !name) return SVC_BAD_ARGUMENT;
  HKEY opened = nullptr;
  uint32_t status = SvcExtRegOpenKey(level, key, subkey, platform::KEY_ALL_ACCESS, &opened);
  if (status != SVC_OK) return status;
  status = SvcExtRegGetValueDword(level, opened, name, value);
  // The close reports its own failure in the trace; the caller gets the status of the read.
  SvcExtRegCloseKey(level, opened);
  return status;
}

uint32_t SvcExtRegSetSubValueDword(uint32_t level, HKEY key, const char* subkey, const char* name,
                                   uint32_t value) {
  if (!subkey || !name) return SVC_BAD_ARGUMENT;
  HKEY opened = nullptr;
  // Access 0 turns into KEY_ALL_ACCESS in the shared open helper. The subkey must already exist,
  // unlike in SvcExtRegSetSubValueString.
  uint32_t status = SvcExtRegOpenKey(level, key, subkey, 0, &opened);
  if (status != SVC_OK) return status;
  status = SvcExtRegSetValueDword(level, opened, name, value);
  SvcExtRegCloseKey(level, opened);
  return status;
}

uint32_t SvcExtSetSubkeyRegDword(uint32_t level, HKEY key, const char* subkey, const char* name,
                                 uint32_t value) {
  return SvcExtRegSetSubValueDword(level, key, subkey, name, value);
}

uint32_t SvcExtRegGetSubValueString(uint32_t level, HKEY key, const char* subkey, const char* name,
                                    uint32_t size, char* text) {
  if (!subkey || !name) return SVC_BAD_ARGUMENT;
  HKEY opened = nullptr;
  uint32_t status = SvcExtRegOpenKey(level, key, subkey, 0, &opened);
  if (status != SVC_OK) return status;
  status = SvcExtRegGetValueString(level, opened, name, size, text);
  SvcExtRegCloseKey(level, opened);
  return status;
}

uint32_t SvcExtRegSetSubValueString(uint32_t level, HKEY key, const char* subkey, const char* name,
                                    const char* text) {
  if (!subkey || !name) return SVC_BAD_ARGUMENT;
  HKEY opened = nullptr;
  // Creating opens a key that already exists, so one call covers both cases; the disposition is
  // not needed.
  uint32_t status = SvcExtRegCreateKey(level, key, subkey, 0, 0, nullptr, &opened);
  if (status != SVC_OK) return status;
  status = SvcExtRegSetValueString(level, opened, name, text);
  SvcExtRegCloseKey(level, opened);
  return status;
}

uint32_t SvcExtRegFetchValueString(uint32_t level, HKEY key, const char* subkey, const char* name,
                                   uint32_t size, char* text) {
  HKEY opened = nullptr;
  uint32_t status = SvcExtRegOpenKey(level, key, subkey, 0, &opened);
  if (status != SVC_OK) return status;
  status = SvcExtRegGetValueString(level, opened, name, size, text);
  uint32_t closed = SvcExtRegCloseKey(level, opened);
  // A failed close turns a good read into a failure here, although text has already been filled.
  return status != SVC_OK ? status : closed;
}
