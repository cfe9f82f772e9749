// Whole keys: whether one exists, deleting a tree, copying values and
// trees from another place of the registry.
#include "sup++/util/path_util.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_registry_internal.h"
#include "sup/core/os_version.h"
#include "sup/winext/win_ext_registry.h"

namespace TQ {

using namespace registry_detail;

namespace {

const uint32_t kWin32FileNotFound = 2;
const uint32_t kWin32AccessDenied = 5;
// Windows Vista, the first version with RegDeleteTree.
const uint32_t kFirstTreeDeleteVersion = 0x600;

YString Below(const YString& path, const YString& name) {
  return YUtil::AppendPathSep(path, "\\") + name;
}

// path and name joined by a backslash; name alone below an empty path.
YString Join(const YString& path, const YString& name) {
  return path.empty() ? name : Below(path, name);
}

}  // namespace

// Finds out by opening the key for reading. Errors other than "not found" and "access denied"
// leave the question open and are passed on.
bool YRegistry::DoesKeyExist(const HKEY& root, const YString& path) {
  try {
    YRegistry key;
    key.Open(root, path, 0, platform::KEY_READ);
    return true;
  } catch (const YError& error) {
    if (error.GetOriginalCcode() == kWin32FileNotFound) return false;
    if (error.GetOriginalCcode() == kWin32AccessDenied) return true;  // there, but not ours
    throw;
  }
}

bool YRegistry::DoesKeyExist(const HKEY& root, const YString& path, const YString& subkey) {
  return DoesKeyExist(root, Below(path, subkey));
}

bool YRegistry::DoesKeyExist(const YString& subkey) { return DoesKeyExist(Handle(), subkey); }

// Every key of the tree is opened to the process user first, as one closed subkey would stop the
// deletion. A missing key therefore already throws in that step.
void YRegistry::DeleteKey(const HKEY& root, const YString& path) {
  const char* function = "TQ::YRegistry::DeleteKey";
  GrantAccessToTree(root, path);
  if (SvcGetOSVersion() < kFirstTreeDeleteVersion) {
    uint32_t status = SvcExtRegDeleteKey(CRITICAL, root, path.c_str());
    // A status of the support library, so it is raised as an own error; the branch below raises a
    // Win32 one.
    if (status != 0) RaiseOwn(REG, __LINE__, function, status);
    return;
  }
  uint32_t error = platform::RegDeleteTree(root, Wide(path, function).c_str());
  if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, function);
}

void YRegistry::DeleteKey(const YString& subkey) { DeleteKey(m_root, Below(m_path, subkey)); }

// Copies into the key this object has open. The source does not stay untouched: GrantAccess
// changes its owner and its access list.
void YRegistry::CopyValues(HKEY root, const YString& path) {
  GrantAccess(root, path);
  YRegistry source;
  source.Open(root, path, 0, platform::KEY_ALL_ACCESS);
  while (source.EnumValue()) {
    const YHeapPtr<unsigned char>& data = source.GetValueBuffer();
    SetValue(source.GetCurrentValueName(), source.GetValueType(), data.GetBlock(), data.Size());
  }
}

void YRegistry::CopyValues(const YString&, HKEY root, const YString& path) {
  CopyValues(root, path);
}

// Copies the subkeys below path, but not the values of path itself. destination is relative to
// m_path and grows with the depth. With m_path "Dst", an empty destination and path "Src", subkey
// "A" goes to "Dst\A"; the recursion then gets "A" and "Src\A", so that "B" below it goes to
// "Dst\A\B".
void YRegistry::CopyTree(const YString& destination, HKEY root, const YString& path,
                         bool overwrite) {
  GrantAccess(root, path);
  YRegistry source;
  source.Open(root, path, 0, platform::KEY_ALL_ACCESS);
  while (source.EnumKey()) {
    const YString name = source.GetCurrentSubkeyName();
    const YString relative = Join(destination, name);
    const YString target = Join(m_path, relative);
    try {
      GrantAccess(m_root, target);
    } catch (const YError&) {
      // Not there yet.
    }
    if (DoesKeyExist(m_root, target)) {
      // Leaves out the whole branch, not just this key: nothing below an existing target is
      // merged.
      if (!overwrite) continue;
      // The old tree goes first, so no value or subkey of it is left among the copied ones.
      DeleteKey(m_root, target);
    }
    {
      // The block ends the life of made before the recursion goes deeper.
      YRegistry made;
      made.Create(m_root, target, 0, platform::KEY_ALL_ACCESS);
      made.CopyValues(root, Below(path, name));
    }
    CopyTree(relative, root, Below(path, name), overwrite);
  }
}

void YRegistry::CopyTree(HKEY root, const YString& path, bool overwrite) {
  CopyTree("", root, path, overwrite);
}

// Takes only root and path from source; its enumeration position is neither used nor moved.
void YRegistry::CopyTree(YRegistry& source, bool overwrite) {
  CopyTree("", source.m_root, source.m_path, overwrite);
}

}  // namespace TQ
