// The system libraries of the machine as symbol sets of our own functions
// (platform/module_library.h loads them). Each entry point has the shape of
// the Windows function it stands in for; later stand-ins add theirs.
//
//   kernel32.dll  the volume functions of platform/volume_functions.h,
//                 CreateSymbolicLinkW, GetFinalPathNameByHandleW,
//                 GetFileInformationByHandleEx, IsWow64Process,
//                 Wow64DisableWow64FsRedirection, Wow64RevertWow64FsRedirection
//                 (platform/wow64.h), FindFirstFileNameW,
//                 FindNextFileNameW (platform/hard_links.h), SetFileShortNameW
//                 (platform/short_names.h)
//   resutils.dll  ClusterIsPathOnSharedVolume (no path is on a shared volume)
//   Advapi32.dll  ConvertSidToStringSidW, RegSaveKeyExW, RegDeleteTreeW
//   ntdll.dll     NtQueryInformationFile, NtCreateFile, ZwQueryDirectoryFile
//                 (platform/native_files.h), NtCreateKey, NtSetValueKey,
//                 NtDeleteKey, NtClose, RtlInitUnicodeString
//                 (platform/registry_native.h)
//   vsstrace.dll  no entry points; the message table of the snapshot
//                 service's result codes (platform/vss_trace_messages.h).
//                 "vsstrace=absent" in [libraries] of machine.ini removes it
//   vssapi.dll    CreateVssBackupComponentsInternal, CreateVssBackupComponents
//                 (the scripted requester of platform/vss_requester.h)
//   Setupapi.dll  the device installation functions (platform/setup_api.h)
//   cfgmgr32.dll  the configuration manager functions
//                 (platform/config_manager.h)
//   iphlpapi.dll  GetAdaptersInfo, GetIfTable, GetBestInterface,
//                 GetBestRoute (platform/ip_helper.h)
//   esebcli2.dll  the ESE backup client (platform/ese_client.h), present
//                 where the machine root holds "ese.ini"
//   wevtapi.dll   EvtOpenChannelConfig, EvtGetChannelConfigProperty,
//                 EvtClose (platform/event_channels.h)
//   CHKSGFILES.dll  the Exchange consistency checker (platform/chksgfiles.h)
//   wldap32.dll   the LDAP client (platform/ldap_client.h)
//   clusapi.dll   clusters and their nodes (platform/cluster_api.h)
//   netapi32.dll, Mpr.dll, fmifs.dll: loadable, no entry points yet
#pragma once

#include <cstdint>
#include <vector>

#include "platform/module_library.h"
#include "platform/registry.h"
#include "platform/types.h"
#include "platform/wow64.h"

namespace platform {

typedef uint8_t (*CreateSymbolicLinkWFn)(const char16_t* link, const char16_t* target,
                                         uint32_t flags);
typedef uint32_t (*GetFinalPathNameByHandleWFn)(HANDLE file, char16_t* path, uint32_t size,
                                                uint32_t flags);
typedef BOOL (*GetFileInformationByHandleExFn)(HANDLE file, uint32_t infoClass, void* buffer,
                                               uint32_t size);
typedef BOOL (*Wow64DisableWow64FsRedirectionFn)(void** oldValue);
typedef BOOL (*Wow64RevertWow64FsRedirectionFn)(void* oldValue);
// The text is a local block (LocalMemoryFree).
typedef BOOL (*ConvertSidToStringSidWFn)(const void* sid, char16_t** text);
typedef uint32_t (*RegSaveKeyExWFn)(HKEY key, const char16_t* file, const void* securityAttributes,
                                    uint32_t flags);

enum : uint32_t { SYMBOLIC_LINK_FLAG_DIRECTORY = 0x1 };

// The sets the loader starts with.
std::vector<SystemLibrary> BuiltInSystemLibraries();

}  // namespace platform
