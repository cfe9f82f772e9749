/*
 * Makes a folder through the host call and then replaces its Windows access list with one built
 * from two SIDs. The steps depend on each other in that order, and Check raises on a nonzero
 * result, so a later step runs after the earlier ones succeeded.
 */
#include "ods++/server/vam/sysstate/private_folder.h"

#include <utf8.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/file_security.h"
#include "platform/local_memory.h"
#include "platform/registry_security.h"
#include "platform/token.h"
#include "sup++/core/y_error.h"
#include "sup/osd/osd_private_file.h"

namespace {

const char kSource[] = "ods++/server/vam/sysstate/private_folder.cpp";
const char kFunction[] = "CreatePrivateFolder";
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kProtectedAccessList =
    platform::DACL_SECURITY_INFORMATION | platform::PROTECTED_DACL_SECURITY_INFORMATION;
// Folders and files below take the entries over.
constexpr uint32_t kInheritToChildren =
    platform::OBJECT_INHERIT_ACE | platform::CONTAINER_INHERIT_ACE;

// Zero means success for the host call and the Win32 calls alike, so one test serves them all; the
// path goes into the error as its detail.
void Check(uint32_t error, uint32_t line, const TQ::YString& path) {
  if (error != 0)
    TQ::YRaiseInfo(CRITICAL, error, TQ::YERROR_KIND_STATUS, line, kSource, kFunction, path.c_str());
}

}  // namespace

void CreatePrivateFolder(const TQ::YString& path) {
  Check(OsdCreatePrivateFolder(path.c_str()), __LINE__, path);
  std::vector<uint8_t> system, administrators;
  platform::SidFromText("S-1-5-18", &system);
  platform::SidFromText("S-1-5-32-544", &administrators);
  platform::EXPLICIT_ACCESS_W entries[2] = {};
  // The trustee entries keep these pointers and do not copy the SIDs, so both vectors must live
  // until SetEntriesInAclW has built the list.
  uint8_t* sids[2] = {system.data(), administrators.data()};
  for (int i = 0; i < 2; ++i) {
    entries[i].grfAccessPermissions = kGenericAll;
    entries[i].grfAccessMode = platform::SET_ACCESS;
    entries[i].grfInheritance = kInheritToChildren;
    platform::BuildTrusteeWithSidW(&entries[i].Trustee, sids[i]);
  }
  // A new list, not merged into the parent's, and protected from it.
  void* acl = nullptr;
  Check(platform::SetEntriesInAclW(2, entries, nullptr, &acl), __LINE__, path);
  std::u16string name;
  // The path is held as UTF-8, while the wide Win32 call takes UTF-16.
  utf8::utf8to16(path.begin(), path.end(), std::back_inserter(name));
  const uint32_t error = platform::SetNamedSecurityInfoW(
      name.c_str(), platform::SE_FILE_OBJECT, kProtectedAccessList, nullptr, nullptr, acl, nullptr);
  // The list was allocated by SetEntriesInAclW and is ours to free. It goes before the result is
  // checked, because Check may throw and would leave it behind.
  platform::LocalMemoryFree(acl);
  Check(error, __LINE__, path);
}
