// One registry key of the class layer: opened or created below a root,
// typed values read through one reusable buffer, subkeys and values
// enumerated one step at a time, hives mounted and unmounted (those this
// object mounted go again when it is destroyed, in load order), registry
// links, key security and whole trees. Failures throw TQ::YError.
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

  // --- hives and files ---

  // Mounts the hive file at root\name (after unmounting what this or
  // another object mounted there, failures ignored) and lists it. The file
  // is mapped to the restored system's place in WinPE mode, else given the
  // long-path prefix. Throws the Win32 error of the mount.
  void LoadHive(HKEY root, const YString& name, const YString& file);
  // Forgets the first listed mount of root\name, then unmounts it whether
  // listed or not (UnloadHiveInternal).
  void UnloadHive(HKEY root, const YString& name);
  // The open key's tree as a new hive file (an existing file is deleted
  // first).
  void SaveKey(const YString& file);
  // The hive file's content in place of the open key's.
  void RestoreKey(const YString& file);
  // At the next boot the hive at root\subkey takes newFile; its file is
  // kept as oldFile.
  void ReplaceKey(HKEY root, const YString& subkey, const YString& newFile, const YString& oldFile);

  // --- symbolic links ---

  // A volatile link key at the native path link ("\Registry\Machine\...")
  // pointing at the native path target. Throws (REG, 85) when the key or
  // its target value cannot be made, (SUP_EXC, 105) without the native
  // entry points.
  void CreateLink(const YString& link, const YString& target);
  // The open key's "SymbolicLinkValue": REG_LINK, the target's UTF-16
  // units without a terminator.
  void SetValueLink(const YString& target);
  // That value as text; (SUP_EXC, 36) when it is not a REG_LINK.
  YString GetValueLink() const;

  // --- security ---

  // The process user becomes the open key's owner (nothing without a
  // process token).
  void TakeOwnership();
  void TakeOwnership(HKEY root, const YString& path);
  // The open key's access list loses the entries that deny the process
  // user and starts with one allowing it full access; every other entry
  // stays (other accounts keep their rights on live keys).
  void GrantAccess();
  // TakeOwnership(root, path), then GrantAccess() on the key.
  void GrantAccess(HKEY root, const YString& path);
  void GrantAccess(HKEY root);
  // GrantAccess on the key and every key below it, each before its
  // subkeys. The form without arguments takes the open key ((REG, 36)
  // when closed).
  void GrantAccessToTree(HKEY root, const YString& path);
  void GrantAccessToTree();
  void GrantAccessToTree(HKEY root);

  // --- existence, deletion and copies ---

  // True when the key opens for reading or exists but denies it; false
  // when it is missing; other failures are thrown. Changes no security.
  bool DoesKeyExist(const HKEY& root, const YString& path);
  bool DoesKeyExist(const HKEY& root, const YString& path, const YString& subkey);
  // A subkey of the open key.
  bool DoesKeyExist(const YString& subkey);
  // The key with its values and whole subtree, after opening its security.
  void DeleteKey(const HKEY& root, const YString& path);
  // A subkey of the open object.
  void DeleteKey(const YString& subkey);
  // Every value of root\path into the open key.
  void CopyValues(HKEY root, const YString& path);
  void CopyValues(const YString& name, HKEY root, const YString& path);
  // Every key below root\path, with its values, to the same places below
  // this object's key path and destination. A key that exists already is
  // left as it is, or with overwrite deleted and copied afresh. The values
  // of root\path itself are not copied.
  void CopyTree(const YString& destination, HKEY root, const YString& path, bool overwrite);
  void CopyTree(HKEY root, const YString& path, bool overwrite);
  void CopyTree(YRegistry& source, bool overwrite);

  // The mounts this object made, in load order.
  const std::vector<std::pair<HKEY, YString>>& GetLoadedHives() const { return m_loadedHives; }

  // Read by callers after EnumKey, EnumValue and LoadKeyData.
  const YString& GetCurrentSubkeyName() const { return m_subkeyName; }
  const YString& GetCurrentValueName() const { return m_valueName; }
  const FILETIME& GetLastWriteTime() const { return m_lastWrite; }
  uint32_t GetValueType() const { return m_valueType; }
  const YHeapPtr<unsigned char>& GetValueBuffer() const { return m_buffer; }

 private:
  // Takes an opened key as this object's.
  void Adopt(HKEY handle, HKEY root, const YString& path);
  // Opens the hive's security and flushes it, then unmounts it; a failure
  // of the first steps is thrown after the unmount.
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
