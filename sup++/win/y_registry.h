// One registry key of the class layer: opened or created below a root,
// typed values read through one reusable buffer, subkeys and values
// enumerated one step at a time, and the hives this object mounted
// unmounted again when it is destroyed. Failures throw TQ::YError.
// One thread uses an object at a time. Objects are not copied: a copy
// would close the key and unmount the hives twice.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_registry_multi_string.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YRegistry : public YBase {
 public:
  YRegistry();
  // Opens path below root with KEY_ALL_ACCESS.
  YRegistry(HKEY root, const YString& path);
  YRegistry(const YRegistry&) = delete;
  YRegistry& operator=(const YRegistry&) = delete;
  ~YRegistry() override;

  void Open(HKEY root, const YString& path, uint32_t options, uint32_t access);
  // path + "\" + subkey.
  void Open(HKEY root, const YString& path, const YString& subkey, uint32_t options,
            uint32_t access);
  void Create(HKEY root, const YString& path, uint32_t options, uint32_t access);
  void Close();
  HKEY GetOpenKeyHandle() const;
  void Flush();

  void ResetEnum() { m_subkeyIndex = m_valueIndex = 0; }
  // Steps to the next subkey (false past the last).
  bool EnumKey();
  // Steps to the next value and loads it (false past the last).
  bool EnumValue();

  void LoadKeyData(const YString& name) const;
  YString GetValueString(const YString& name) const;
  uint32_t GetValueDWORD(const YString& name) const;
  uint64_t GetValueQWORD(const YString& name) const;
  void GetValueBinary(const YString& name, std::vector<unsigned char>& out) const;
  void GetValueMultiString(const YString& name, YRegistryMultiString& out) const;
  void SetValue(const YString& name, uint32_t type, const void* data, uint32_t size);
  void SetValueString(const YString& name, const YString& text);
  void SetValueDWORD(const YString& name, uint32_t value);
  void SetValueQWORD(const YString& name, uint64_t value);
  void SetValueBinary(const YString& name, const std::vector<unsigned char>& data);
  void SetValueMultiString(const YString& name, const YRegistryMultiString& list);
  void DeleteValue(const YString& name);

  static YString StringFromHKEY(const HKEY& key);
  YString GetKernelPath() const;

  // Read by callers after EnumKey, EnumValue and LoadKeyData.
  const YString& GetCurrentSubkeyName() const { return m_subkeyName; }
  const YString& GetCurrentValueName() const { return m_valueName; }
  const FILETIME& GetLastWriteTime() const { return m_lastWrite; }
  uint32_t GetValueType() const { return m_valueType; }
  const YHeapPtr<unsigned char>& GetValueBuffer() const { return m_buffer; }

 private:
  // Takes an opened key as this object's.
  void Adopt(HKEY handle, HKEY root, const YString& path);
  // Unmounts one hive this object loaded (failures ignored).
  void UnloadHiveInternal(HKEY root, const YString& name);
  // The loaded value viewed as a record of size bytes (36 when shorter).
  const void* ValueAs(uint32_t size, const char* function) const;
  // The open handle, or an invalid one when closed (calls then fail with 6).
  HKEY Handle() const { return m_open ? m_handle : nullptr; }

  YString m_path;
  HKEY m_root;
  YString m_subkeyName;
  YString m_valueName;
  FILETIME m_lastWrite;
  uint32_t m_subkeyIndex;
  uint32_t m_valueIndex;
  bool m_open;
  mutable YHeapPtr<unsigned char> m_buffer;
  mutable uint32_t m_valueType;
  HKEY m_handle;
  std::vector<std::pair<HKEY, YString>> m_loadedHives;
};

}  // namespace TQ
