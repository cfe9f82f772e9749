// Ownership, the read-only scope and short names through TQ::YFileUtil.
#include <atomic>
#include <string>

#include "platform/accounts.h"
#include "platform/file_security.h"
#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/registry_security.h"
#include "sup++/core/y_local_memory_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup++/win/y_v6_api.h"
#include "sup++/win/y_win_handle.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_service.h"

namespace TQ {
namespace YFileUtil {
namespace {

const uint32_t kSidTextBytes = 1024;
// Units for each of the two name buffers; a longer account or domain name makes the lookup fail,
// which ends the ownership change.
const uint32_t kAccountChars = 512;
const uint32_t kGenericAll = 0x10000000;

// Replacement short names of this process: one counter, never reset.
std::atomic<uint32_t> g_shortNameCounter{0};

// The atomic step gives threads different numbers. The result has the 8.3 form: the first call
// gives 00000000.RPL, the eleventh 0000000a.RPL. The name may still be taken on disk, so the
// caller has to try it.
YString NextReplacementName() {
  YString name;
  name.Format("%8.8lx.RPL", g_shortNameCounter.fetch_add(1));
  return name;
}

// Success passes through, so calls that return their error can be wrapped directly. The test is
// needed because RaiseWin32 is told to throw always, even for 0.
void RaiseSecurity(uint32_t error, uint32_t line) {
  if (error != ERROR_SUCCESS)
    RaiseWin32(CRITICAL, error, true, line, "TQ::YFileUtil::TakeOwnershipAndGrantFullRights");
}

}  // namespace

// Keeps the entries of the present DACL and adds one for the user of this process. The steps are
// not undone: if setting the DACL fails, the new owner stays.
void TakeOwnershipAndGrantFullRights(const YString& path) {
  char sidText[kSidTextBytes] = {};
  const uint32_t status = SvcExtGetCurrentProcessUserSID(sizeof sidText, sidText);
  if (status != SVC_OK)
    YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFileUtilSource,
           "TQ::YFileUtil::TakeOwnershipAndGrantFullRights");
  // Windows allocates the SID, and later the descriptor and the new ACL, on the local heap; the
  // holders keep them until the function is left.
  YLocalMemoryPointer<_SID> sid;
  if (!platform::ConvertStringSidToSidW(ToUtf16(YString(sidText)).c_str(),
                                        reinterpret_cast<void**>(&sid)))
    RaiseSecurity(platform::GetLastError(), __LINE__);
  char16_t account[kAccountChars] = {}, domain[kAccountChars] = {};
  uint32_t accountLength = kAccountChars, domainLength = kAccountChars, use = 0;
  if (!platform::LookupAccountSidW(nullptr, static_cast<_SID*>(sid), account, &accountLength,
                                   domain, &domainLength, &use))
    RaiseSecurity(platform::GetLastError(), __LINE__);

  const YString systemPath = MakeSystemPath(path);
  const std::u16string wideName = ToUtf16(systemPath);
  YLocalMemoryPointer<_SECURITY_DESCRIPTOR> descriptor;
  // Will point into descriptor's memory and is no allocation of its own: descriptor has to live
  // until SetEntriesInAclW has read it.
  void* dacl = nullptr;
  RaiseSecurity(platform::GetNamedSecurityInfoW(
                    wideName.c_str(), platform::SE_FILE_OBJECT,
                    platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION,
                    nullptr, nullptr, &dacl, nullptr, reinterpret_cast<void**>(&descriptor)),
                __LINE__);
  if (ClassTraceOn(FILE_UTIL)) {
    const YString accountName = FromUtf16(account, accountLength);
    const YString domainName = FromUtf16(domain, domainLength);
    Msg(FILE_UTIL, "Taking ownership and giving full rights");
    Msg(FILE_UTIL, "   File: %s", systemPath.c_str());
    Msg(FILE_UTIL, "   User: %s", accountName.c_str());
    if (!domainName.empty()) Msg(FILE_UTIL, "   Domain: %s", domainName.c_str());
  }
  // The entry names the SID: a bare account name can resolve to another
  // account, which would get full control.
  platform::EXPLICIT_ACCESS_W access;
  platform::BuildExplicitAccessWithNameW(&access, account, kGenericAll, platform::GRANT_ACCESS,
                                         platform::NO_INHERITANCE);
  // Overwrites the trustee set by name in the call above. It stores only the pointer, so sid must
  // outlive the use of access.
  platform::BuildTrusteeWithSidW(&access.Trustee, static_cast<_SID*>(sid));
  YLocalMemoryPointer<_ACL> acl;
  RaiseSecurity(platform::SetEntriesInAclW(1, &access, dacl, reinterpret_cast<void**>(&acl)),
                __LINE__);
  // The owner is set before the DACL: Windows lets an owner change the DACL even when no entry
  // grants that right.
  RaiseSecurity(platform::SetNamedSecurityInfoW(wideName.c_str(), platform::SE_FILE_OBJECT,
                                                platform::OWNER_SECURITY_INFORMATION,
                                                static_cast<_SID*>(sid), nullptr, nullptr, nullptr),
                __LINE__);
  RaiseSecurity(platform::SetNamedSecurityInfoW(wideName.c_str(), platform::SE_FILE_OBJECT,
                                                platform::DACL_SECURITY_INFORMATION, nullptr,
                                                nullptr, static_cast<_ACL*>(acl), nullptr),
                __LINE__);
}

void CreateShortFilePath(const YString& path, const YString& shortName) {
  // Declared before the handle's owner and therefore destroyed after it: the file is closed first,
  // then the read-only bit comes back, also when something throws.
  const YReadOnlyScope writable(path);
  const YString systemPath = MakeSystemPath(path);
  const uint32_t shareReadWrite = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
  void* file = nullptr;
  try {
    file = OpenForBackup(systemPath, kGenericAll, shareReadWrite, 0);
  } catch (const YError&) {
    // Any failed open leads here, not only a refused access. Ownership is taken once and the open
    // tried once more; a second failure goes to the caller.
    TakeOwnershipAndGrantFullRights(path);
    try {
      file = OpenForBackup(systemPath, kGenericAll, shareReadWrite, 0);
    } catch (const YError& error) {
      ClassTrace(FILE_UTIL, "Failed to open file for short path creation ", path + " ", error);
      throw;
    }
  }
  const YWinUtil::YWinHandle owner(file);
  CreateShortFilePath(file, path, shortName);
}

// Sets the name on an open handle, which stays the caller's. An empty short name changes nothing.
// When another file in the folder holds the name, that file gets a replacement name first. A
// YError is traced and goes no further, so the caller sees no failure.
void CreateShortFilePath(HANDLE file, const YString& path, const YString& shortName) {
  if (shortName.empty()) return;
  try {
    YV6Api api;
    const std::u16string wide = ToUtf16(shortName);
    if (api.SetFileShortNameW(file, wide.c_str())) return;
    const uint32_t error = platform::GetLastError();
    // Only a name in use can be cured by moving its holder aside; other errors end the attempt.
    if (error != ERROR_ALREADY_EXISTS)
      RaiseWin32(CRITICAL, error, true, __LINE__, "TQ::YFileUtil::CreateShortFilePath");
    try {
      const YString folder =
          YUtil::AppendPathSep(YUtil::RemoveFileFromPath(path, YString("\\")), YString("\\"));
      const YString holder = GetLongFilePath(folder + shortName);
      const YString holderFolder =
          YUtil::AppendPathSep(YUtil::RemoveFileFromPath(holder, YString("\\")), YString("\\"));
      YString candidate;
      for (;;) {
        candidate = NextReplacementName();
        try {
          // Used as a test for existence: an answer means the name is taken and the loop goes on
          // with the next number, a throw means it is free.
          GetLongFilePath(holderFolder + candidate);
        } catch (const YError&) {
          break;  // free
        }
      }
      // Calls the path form, which opens the holder and comes back to the handle form. A failure
      // to set the name is only traced there, so a normal return does not prove that the short
      // name was given up.
      CreateShortFilePath(holder, candidate);
    } catch (const YError&) {
      // Whatever went wrong while moving the holder, the error reported is the first one: the name
      // is in use.
      RaiseWin32(CRITICAL, ERROR_ALREADY_EXISTS, true, __LINE__,
                 "TQ::YFileUtil::CreateShortFilePath");
    }
    // The second attempt decides: it fails if the holder has kept the name.
    if (!api.SetFileShortNameW(file, wide.c_str()))
      RaiseWin32(CRITICAL, platform::GetLastError(), true, __LINE__,
                 "TQ::YFileUtil::CreateShortFilePath");
  } catch (const YError& error) {
    ClassTrace(CRITICAL, "Failed to set short file name ", path + " " + shortName + " ", error);
  }
}

}  // namespace YFileUtil

YReadOnlyScope::YReadOnlyScope(const YString& path)
    : YBase("YReadOnlyScope", true), m_path(path), m_restore(false) {
  const uint32_t attributes = YFileUtil::GetFileAttributesW(path);
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    YFileUtil::SetAttributes(path, attributes & ~uint32_t(FILE_ATTRIBUTE_READONLY));
    // Set after the bit was really cleared, so the destructor restores only what this object
    // changed. A file that was not read-only is left alone at both ends.
    m_restore = true;
  }
}

YReadOnlyScope::~YReadOnlyScope() {
  if (!m_restore) return;
  m_restore = false;
  // An exception leaving a destructor would end the process, so the error stops here and the file
  // remains writable.
  try {
    YFileUtil::AddReadOnlyBit(m_path);
  } catch (const YError&) {
    // A destructor reports nothing; the failure was traced where raised.
  }
}

}  // namespace TQ
