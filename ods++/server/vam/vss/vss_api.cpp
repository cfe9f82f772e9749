/*
 * Loads vssapi.dll and resolves the one entry point under the name that fits the build; creating a
 * requester then goes through that stored pointer.
 */
#include "ods++/server/vam/vss/vss_api.h"

namespace {
const char kSource[] = "ods++/server/vam/vss/vss_api.cpp";
}  // namespace

YVssApi::YVssApi() : TQ::YLibrary("vssapi.dll") {
#if KT_VAM_WINVER >= 0x600
  Resolve(m_create, "CreateVssBackupComponentsInternal");
#else
  Resolve(m_create, "CreateVssBackupComponents");
#endif
}

platform::HRESULT YVssApi::CreateVssBackupComponents(
    platform::IVssBackupComponents** requester) const {
  return Call(m_create, kSource, "YVssApi::CreateVssBackupComponents", requester);
}
