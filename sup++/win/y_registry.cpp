/*
 * Wraps one registry key handle and turns Win32 error codes into thrown YErrors. Open and Create
 * close the old key, then Adopt records the new handle, root and path and restarts enumeration.
 * The typed getters share one route: LoadKeyData fills m_buffer and m_valueType, the getter checks
 * the type, and the data is converted or copied out, so each load replaces the one before. The
 * setters end in SetValue, which takes raw bytes. Destruction closes the key first and then
 * unmounts the listed hives.
 */
#include "sup++/win/y_registry.h"

#include <cstdio>
#include <cstring>

#include "sup++/core/y_error.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_registry_internal.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_registry_text.h"

namespace TQ {
namespace {

const uint32_t kInitialBuffer = 2048;
// 0xA00000 is 10 * 1048576 bytes, or 10 MiB; LoadKeyData stops growing the buffer once it is
// larger than this.
const uint32_t kBufferLimit = 0xA00000;
const uint32_t kLongestKeyName = 256;
// 16383 UTF-16 units, the longest value name Windows allows; the terminator comes on top.
const uint32_t kLongestValueName = 0x3FFF;

}  // namespace

using namespace registry_detail;

YRegistry::YRegistry()
    : YBase("YRegistry", true),
      m_root(nullptr),
      m_lastWrite{0, 0},
      m_subkeyIndex(0),
      m_valueIndex(0),
      m_open(false),
      m_buffer(kInitialBuffer, "Registry buffer"),
      m_valueType(0),
      m_handle(nullptr) {}

// The delegated constructor has finished by the time Open runs, so if Open throws, the destructor
// still runs.
YRegistry::YRegistry(HKEY root, const YString& path) : YRegistry() {
  Open(root, path, 0, platform::KEY_ALL_ACCESS);
}

YRegistry::~YRegistry() {
  // Windows refuses to unmount a hive while a key in it is open, so this object's own key goes
  // first. The loop calls UnloadHiveInternal because UnloadHive erases from m_loadedHives, which
  // would invalidate the iteration.
  Close();
  for (const auto& hive : m_loadedHives) {
    try {
      UnloadHiveInternal(hive.first, hive.second);
    } catch (const YError&) {
      // Whatever is left mounted stays so; the other hives still go.
    }
  }
  m_loadedHives.clear();
}

// Overwrites m_handle without closing it, so callers run Close first and come here only with a
// handle that was opened successfully.
void YRegistry::Adopt(HKEY handle, HKEY root, const YString& path) {
  m_handle = handle;
  m_open = true;
  m_root = root;
  m_path = path;
  ResetEnum();
}

void YRegistry::Open(HKEY root, const YString& path, uint32_t options, uint32_t access) {
  // The old key is closed before the new one is tried, so a failed open leaves the object closed,
  // not on its former key.
  Close();
  HKEY handle = nullptr;
  uint32_t error = platform::RegOpenKeyEx(root, Wide(path, "TQ::YRegistry::Open").c_str(), options,
                                          access, &handle);
  if (error != ERROR_SUCCESS)
    YRaiseInfo(SUP_EXC, error, YERROR_KIND_WIN32, __LINE__, kSource, "TQ::YRegistry::Open",
               path.c_str());
  Adopt(handle, root, path);
}

void YRegistry::Open(HKEY root, const YString& path, const YString& subkey, uint32_t options,
                     uint32_t access) {
  Open(root, YUtil::AppendPathSep(path, "\\") + subkey, options, access);
}

// Opens the key when it exists and makes it otherwise; the caller is not told which happened.
void YRegistry::Create(HKEY root, const YString& path, uint32_t options, uint32_t access) {
  Close();
  HKEY handle = nullptr;
  uint32_t error = platform::RegCreateKeyEx(root, Wide(path, "TQ::YRegistry::Create").c_str(),
                                            options, access, &handle, nullptr);
  if (error != ERROR_SUCCESS)
    YRaiseInfo(REG, error, YERROR_KIND_WIN32, __LINE__, kSource, "TQ::YRegistry::Create",
               path.c_str());
  Adopt(handle, root, path);
}

// Harmless to repeat, as m_open guards the handle. m_root and the enumeration counters keep their
// values until the next Adopt.
void YRegistry::Close() {
  if (m_open) platform::RegCloseKey(m_handle);
  m_open = false;
  m_handle = nullptr;
  m_path.Clear();
}

// The object still owns the handle: callers must not close it, and it is invalid after the next
// Close, Open or Create.
HKEY YRegistry::GetOpenKeyHandle() const {
  if (!m_open) RaiseOwn(REG, __LINE__, "TQ::YRegistry::GetOpenKeyHandle");
  return m_handle;
}

void YRegistry::Flush() {
  if (!m_open) RaiseOwn(REG, __LINE__, "TQ::YRegistry::Flush");
  uint32_t error = platform::RegFlushKey(m_handle);
  if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, "TQ::YRegistry::Flush");
}

bool YRegistry::EnumKey() {
  // The index moves on before the call, so a subkey that fails to read is passed over next time
  // instead of failing for ever. After the end, ResetEnum is needed to start again. Deleting
  // subkeys during the walk moves later ones down an index, and one would be missed.
  uint32_t index = m_subkeyIndex++;
  char16_t name[kLongestKeyName];
  uint32_t length = kLongestKeyName;
  FILETIME written{0, 0};
  uint32_t error = platform::RegEnumKeyEx(Handle(), index, name, &length, &written);
  if (error == ERROR_NO_MORE_ITEMS) return false;
  if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, "TQ::YRegistry::EnumKey");
  m_subkeyName = name;
  m_lastWrite = written;
  return true;
}

bool YRegistry::EnumValue() {
  uint32_t index = m_valueIndex++;
  // 16384 units take 32 KiB, hence the heap and not the stack. The length passed leaves one unit
  // for the terminator.
  std::vector<char16_t> name(kLongestValueName + 1);
  uint32_t length = kLongestValueName;
  uint32_t error =
      platform::RegEnumValue(Handle(), index, name.data(), &length, nullptr, nullptr, nullptr);
  if (error == ERROR_NO_MORE_ITEMS) return false;
  if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, "TQ::YRegistry::EnumValue");
  YString current(name.data());
  // The index call fetches only the name; type and data come from a second query by that name.
  // m_valueName changes only once the data is loaded, so a throw here leaves the previous name.
  LoadKeyData(current);
  m_valueName = std::move(current);
  return true;
}

void YRegistry::LoadKeyData(const YString& name) const {
  std::u16string wide = Wide(name, "TQ::YRegistry::LoadKeyData");
  // Asks with the present buffer and grows it to the size reported: a 5000-byte value against 2048
  // bytes fails once, then fits. It is a loop because the value may grow between two queries.
  for (;;) {
    uint32_t size = m_buffer.Size();
    uint32_t type = 0;
    uint32_t error = platform::RegQueryValueEx(Handle(), wide.c_str(), &type,
                                               static_cast<unsigned char*>(m_buffer), &size);
    if (error == ERROR_SUCCESS) {
      // Trims the buffer to the value's true length, which the getters rely on when they use
      // m_buffer.Size() as the data size.
      m_buffer.Resize(size, false);
      m_valueType = type;
      return;
    }
    // The limit is tested on the buffer just tried, not on the size asked for, so one growth may
    // pass 10 MiB before the next failure is raised.
    if (error != ERROR_MORE_DATA || m_buffer.Size() > kBufferLimit)
      RaiseWin32(SUP_EXC, error, __LINE__, "TQ::YRegistry::LoadKeyData");
    m_buffer.Resize(size, false);
  }
}

// Checks for at least size bytes; longer data is accepted and the rest ignored. The pointer leads
// into m_buffer and is good only until the next load.
const void* YRegistry::ValueAs(uint32_t size, const char* function) const {
  if (m_buffer.Size() < size) RaiseOwn(CRITICAL, __LINE__, function);
  return m_buffer.GetBlock();
}

YString YRegistry::GetValueString(const YString& name) const {
  const char* function = "TQ::YRegistry::GetValueString";
  LoadKeyData(name);
  if (m_valueType != REG_SZ && m_valueType != REG_EXPAND_SZ) RaiseOwn(SUP_EXC, __LINE__, function);
  const char16_t* units = static_cast<const char16_t*>(ValueAs(2, function));
  // Registry strings need not be terminated, so the scan stops at the first NUL or at the end of
  // the data. Six bytes holding "ab" and a NUL give count 2. A value shorter than one unit has
  // already been raised by ValueAs, and variables in a REG_EXPAND_SZ are not expanded.
  size_t count = 0, available = m_buffer.Size() / 2;
  while (count < available && units[count]) ++count;
  std::string text;
  winext::ToUtf8(units, count, &text);
  return YString(std::move(text));
}

uint32_t YRegistry::GetValueDWORD(const YString& name) const {
  const char* function = "TQ::YRegistry::GetValueDWORD";
  LoadKeyData(name);
  if (m_valueType != REG_DWORD) RaiseOwn(SOFTBUS, __LINE__, function);
  uint32_t value;
  // Copied with memcpy because the buffer is a plain byte block and a cast would assume its
  // alignment.
  std::memcpy(&value, ValueAs(4, function), 4);
  return value;
}

uint64_t YRegistry::GetValueQWORD(const YString& name) const {
  const char* function = "TQ::YRegistry::GetValueQWORD";
  LoadKeyData(name);
  if (m_valueType != REG_QWORD) RaiseOwn(SOFTBUS, __LINE__, function);
  uint64_t value;
  std::memcpy(&value, ValueAs(8, function), 8);
  return value;
}

void YRegistry::GetValueBinary(const YString& name, std::vector<unsigned char>& out) const {
  LoadKeyData(name);
  if (m_valueType != REG_BINARY) RaiseOwn(SUP_EXC, __LINE__, "TQ::YRegistry::GetValueBinary");
  const unsigned char* data = static_cast<const unsigned char*>(m_buffer.GetBlock());
  // The caller gets its own copy, which outlives later loads.
  out.assign(data, data + m_buffer.Size());
}

void YRegistry::GetValueMultiString(const YString& name, YRegistryMultiString& out) const {
  LoadKeyData(name);
  if (m_valueType != REG_MULTI_SZ)
    RaiseOwn(SUP_EXC, __LINE__, "TQ::YRegistry::GetValueMultiString");
  out.SetRawValue(m_buffer.Size(), static_cast<const unsigned char*>(m_buffer.GetBlock()));
}

// size counts bytes, and for string types it must include the terminator. On a closed object
// Handle() is null, so the call fails with a Win32 error.
void YRegistry::SetValue(const YString& name, uint32_t type, const void* data, uint32_t size) {
  uint32_t error = platform::RegSetValueEx(Handle(), Wide(name, "TQ::YRegistry::SetValue").c_str(),
                                           type, static_cast<const uint8_t*>(data), size);
  if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, "TQ::YRegistry::SetValue");
}

void YRegistry::SetValueString(const YString& name, const YString& text) {
  std::u16string wide = Wide(text, "TQ::YRegistry::SetValueString");
  // One unit more for the NUL, two bytes each: "ab" is written as 6 bytes.
  SetValue(name, REG_SZ, wide.c_str(), static_cast<uint32_t>((wide.size() + 1) * 2));
}

void YRegistry::SetValueDWORD(const YString& name, uint32_t value) {
  SetValue(name, REG_DWORD, &value, 4);
}

void YRegistry::SetValueQWORD(const YString& name, uint64_t value) {
  SetValue(name, REG_QWORD, &value, 8);
}

void YRegistry::SetValueBinary(const YString& name, const std::vector<unsigned char>& data) {
  // The data passes through m_buffer, so a value loaded earlier is no longer there afterwards.
  m_buffer.CopyAndResize(data.data(), static_cast<uint32_t>(data.size()));
  SetValue(name, REG_BINARY, m_buffer.GetBlock(), m_buffer.Size());
}

void YRegistry::SetValueMultiString(const YString& name, const YRegistryMultiString& list) {
  // A list without raw bytes writes nothing and raises nothing: a value already stored under the
  // name stays as it is.
  if (list.GetRawValueLength() == 0) return;
  SetValue(name, REG_MULTI_SZ, list.GetRawValuePointer(), list.GetRawValueLength());
}

// A value that is not there counts as a failure too and is thrown.
void YRegistry::DeleteValue(const YString& name) {
  uint32_t error =
      platform::RegDeleteValue(Handle(), Wide(name, "TQ::YRegistry::DeleteValue").c_str());
  if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, "TQ::YRegistry::DeleteValue");
}

YString YRegistry::StringFromHKEY(const HKEY& key) {
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return "HKEY_USERS";
  if (key == HKEY_CURRENT_CONFIG) return "HKEY_CURRENT_CONFIG";
  char digits[32];
  // Other handles are shown as 16 hex digits, so 0x1A4 ends in "00000000000001A4".
  snprintf(digits, sizeof digits, "%016llX",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(key)));
  return YString("Unknown HKEY Value: ") + digits;
}

// Builds names such as "MACHINE\SOFTWARE\X", the form Windows' named-object security functions
// take for registry keys. Only the five predefined roots have a prefix; another root handle
// raises. Close empties m_path, so call this while the key is open.
YString YRegistry::GetKernelPath() const {
  const char* prefix = nullptr;
  if (m_root == HKEY_CLASSES_ROOT)
    prefix = "CLASSES_ROOT\\";
  else if (m_root == HKEY_CURRENT_USER)
    prefix = "CURRENT_USER\\";
  else if (m_root == HKEY_LOCAL_MACHINE)
    prefix = "MACHINE\\";
  else if (m_root == HKEY_USERS)
    prefix = "USERS\\";
  else if (m_root == HKEY_CURRENT_CONFIG)
    prefix = "CURRENT_CONFIG\\";
  if (!prefix) RaiseOwn(REG, __LINE__, "TQ::YRegistry::GetKernelPath");
  return YString(prefix) + m_path;
}

}  // namespace TQ
