// Key security: taking ownership of keys and opening their access lists to
// the process user, one key or a whole tree.
#include "platform/file_security.h"
#include "platform/registry_security.h"
#include "platform/token.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_registry_internal.h"

namespace TQ {

using namespace registry_detail;

namespace {

// The pseudo handle of the calling process, as Windows gives it.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// The process token and the user SID it names, closed at the end.
class ProcessUser {
 public:
  ProcessUser() = default;
  // A copy would close the same token a second time.
  ProcessUser(const ProcessUser&) = delete;
  ProcessUser& operator=(const ProcessUser&) = delete;
  ~ProcessUser() {
    if (m_token) platform::CloseToken(m_token);
  }

  // False when the token cannot be opened (its Win32 error in *error).
  bool Open(uint32_t* error) {
    *error = platform::OpenProcessToken(
        kCurrentProcess, platform::TOKEN_QUERY | platform::TOKEN_ADJUST_PRIVILEGES, &m_token);
    return *error == ERROR_SUCCESS;
  }

  // Reads the token user; throws its Win32 error.
  void ReadUser(const char* function) {
    // Asks for the size first, with no buffer. That call is expected to fail, so its error counts
    // only when needed is still 0.
    uint32_t needed = 0;
    uint32_t error = platform::GetTokenUser(m_token, nullptr, 0, &needed);
    if (needed == 0) RaiseWin32(REG, error, __LINE__, function);
    m_info.Resize(needed, false);
    error = platform::GetTokenUser(m_token, static_cast<unsigned char*>(m_info), needed, &needed);
    if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, function);
    // The text form goes into the descriptors that are encoded, the binary SID into the calls by
    // name. Sid() points into m_info, so it can be used only after this method and while this
    // object lives.
    if (!platform::SidToText(Sid(), &m_sidText))
      RaiseWin32(REG, platform::ERROR_INVALID_SID, __LINE__, function);
  }

  // TOKEN_USER.User.Sid.
  const void* Sid() const { return *static_cast<void* const*>(m_info.GetBlock()); }
  const std::string& SidText() const { return m_sidText; }

 private:
  // Null until Open fills it, which is what the destructor tests.
  HANDLE m_token = nullptr;
  // One byte to begin with; ReadUser resizes it to what the token needs.
  YHeapPtr<unsigned char> m_info{1, "Process token info"};
  std::string m_sidText;
};

}  // namespace

// Makes the process user the owner of the open key, first through the handle and then by the key's
// kernel path. The handle must have been opened with WRITE_OWNER.
void YRegistry::TakeOwnership() {
  const char* function = "TQ::YRegistry::TakeOwnership";
  ProcessUser user;
  uint32_t error = ERROR_SUCCESS;
  // Without a token the owner stays as it was and the caller gets no error, whereas GrantAccess
  // throws at the same point.
  if (!user.Open(&error)) return;
  try {
    user.ReadUser(function);
    // Only the owner is filled in, and OWNER_SECURITY_INFORMATION limits the write to it, so the
    // group and the access lists stay as they are.
    platform::KeySecurity security;
    security.owner = user.SidText();
    const std::string descriptor =
        platform::EncodeSecurity(security, platform::OWNER_SECURITY_INFORMATION);
    error = platform::RegSetKeySecurity(Handle(), platform::OWNER_SECURITY_INFORMATION,
                                        descriptor.data());
    if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, function);
    error = platform::SetNamedSecurityInfoW(
        Wide(GetKernelPath(), function).c_str(), platform::SE_REGISTRY_KEY,
        platform::OWNER_SECURITY_INFORMATION, user.Sid(), nullptr, nullptr, nullptr);
    if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, function);
  } catch (const YError& failure) {
    // The trace adds the path of the key; the bare throw then passes on the same error object.
    ClassTrace(REG, "YRegistry:", "Failed to take ownership of key " + std::string(m_path) + " ",
               failure);
    throw;
  }
}

void YRegistry::TakeOwnership(HKEY root, const YString& path) {
  YRegistry key;
  // WRITE_OWNER alone, because asking for more would fail on a key whose list gives the user no
  // other right.
  key.Open(root, path, 0, platform::WRITE_OWNER);
  key.TakeOwnership();
}

// Rewrites the open key's access list with a full-access entry for the process user at its head.
// The handle needs READ_CONTROL to read the old list and WRITE_DAC to set the new one.
void YRegistry::GrantAccess() {
  const char* function = "TQ::YRegistry::GrantAccess";
  try {
    ProcessUser user;
    uint32_t error = ERROR_SUCCESS;
    if (!user.Open(&error)) RaiseWin32(REG, error, __LINE__, function);
    user.ReadUser(function);

    // The list as it stands, so that other accounts keep their entries.
    uint32_t size = 0;
    // The size query: ERROR_INSUFFICIENT_BUFFER is its expected answer and leads to the real read.
    // Another error skips that read and is thrown below.
    error =
        platform::RegGetKeySecurity(Handle(), platform::DACL_SECURITY_INFORMATION, nullptr, &size);
    // At least one byte, even when the query failed and left size at 0.
    YHeapPtr<unsigned char> current(size ? size : 1, "DACL registry security");
    if (error == ERROR_INSUFFICIENT_BUFFER)
      error = platform::RegGetKeySecurity(Handle(), platform::DACL_SECURITY_INFORMATION,
                                          static_cast<unsigned char*>(current), &size);
    if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, function);
    platform::KeySecurity security;
    bool hasOwner = false, hasDacl = false;
    if (!platform::DecodeSecurity(current.GetBlock(), size, &security, &hasOwner, &hasDacl))
      RaiseWin32(REG, platform::ERROR_INVALID_SECURITY_DESCR, __LINE__, function);

    std::vector<platform::KeyAce> entries;
    // First, so that no entry for a group of the user takes a right back.
    entries.push_back(
        {platform::ACCESS_ALLOWED_ACE_TYPE, 0, platform::KEY_ALL_ACCESS, user.SidText()});
    // Denials for the user's own SID are dropped and the rest keeps its order. For example, {deny
    // user, deny group, allow admins} becomes {allow user, deny group, allow admins}. Windows
    // reads a list from the top, so the user is granted everything before the group's denial is
    // reached.
    for (const platform::KeyAce& entry : security.dacl)
      if (!(entry.type == platform::ACCESS_DENIED_ACE_TYPE && entry.sid == user.SidText()))
        entries.push_back(entry);
    security.daclPresent = true;
    security.dacl = entries;

    const std::string descriptor =
        platform::EncodeSecurity(security, platform::DACL_SECURITY_INFORMATION);
    error = platform::RegSetKeySecurity(Handle(), platform::DACL_SECURITY_INFORMATION,
                                        descriptor.data());
    if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, function);
    // The call by name takes a bare access list, not a whole descriptor, so the same entries are
    // encoded a second time.
    const std::string list = platform::EncodeAcl(entries);
    error = platform::SetNamedSecurityInfoW(
        Wide(GetKernelPath(), function).c_str(), platform::SE_REGISTRY_KEY,
        platform::DACL_SECURITY_INFORMATION, nullptr, nullptr, list.data(), nullptr);
    if (error != ERROR_SUCCESS) RaiseWin32(REG, error, __LINE__, function);
  } catch (const YError& failure) {
    ClassTrace(REG, "YRegistry:", "Failed to grant access to key " + std::string(m_path) + " ",
               failure);
    throw;
  }
}

// Ownership has to come first: an owner may read and change the access list even when that list
// grants nothing, and the second open relies on this.
void YRegistry::GrantAccess(HKEY root, const YString& path) {
  TakeOwnership(root, path);
  YRegistry key;
  // The owner may read the list it keeps entries of.
  key.Open(root, path, 0, platform::WRITE_DAC | platform::READ_CONTROL);
  key.GrantAccess();
}

// The empty path stands for the root key itself.
void YRegistry::GrantAccess(HKEY root) { GrantAccess(root, ""); }

// Works from the top down. The key's own list is opened first, since the KEY_ALL_ACCESS open and
// the enumeration below depend on it. Each subkey is then handled in the same way by its full
// path, so "A" with a subkey "B" leads to a call for "A\B". An error at one key ends the whole
// walk, and the keys already done keep their new lists.
void YRegistry::GrantAccessToTree(HKEY root, const YString& path) {
  GrantAccess(root, path);
  YRegistry key;
  key.Open(root, path, 0, platform::KEY_ALL_ACCESS);
  while (key.EnumKey())
    GrantAccessToTree(root, YUtil::AppendPathSep(path, "\\") + key.GetCurrentSubkeyName());
}

void YRegistry::GrantAccessToTree() {
  // Root and path describe a key only while one is open. The walk goes by these two and opens
  // handles of its own.
  if (!m_open) RaiseOwn(REG, __LINE__, "TQ::YRegistry::GrantAccessToTree");
  GrantAccessToTree(m_root, m_path);
}

void YRegistry::GrantAccessToTree(HKEY root) { GrantAccessToTree(root, ""); }

}  // namespace TQ
