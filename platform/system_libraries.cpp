/*
 * Builds the table of built-in libraries, each entry joining a library name with its exported
 * functions and a message table. Most exports point straight at functions declared in other
 * headers. The few defined here are adapters: they convert between UTF-16 and the host's text,
 * call a platform function that returns a Win32 code, and turn that code into the Windows
 * convention of a return value plus the thread's last error.
 */
#include "platform/system_libraries.h"

#include <utf8.h>

#include <string>

#include "platform/chksgfiles.h"
#include "platform/cluster_api.h"
#include "platform/cluster_volumes.h"
#include "platform/config_manager.h"
#include "platform/ese_client.h"
#include "platform/event_channels.h"
#include "platform/file_queries.h"
#include "platform/hard_links.h"
#include "platform/host_error.h"
#include "platform/ip_helper.h"
#include "platform/ldap_client.h"
#include "platform/local_memory.h"
#include "platform/native_files.h"
#include "platform/registry_native.h"
#include "platform/setup_api.h"
#include "platform/short_names.h"
#include "platform/token.h"
#include "platform/utf16_text.h"
#include "platform/volume_functions.h"
#include "platform/volume_information.h"
#include "platform/vss_requester.h"
#include "platform/vss_trace_messages.h"
#include "platform/wow64.h"

namespace platform {
namespace {

// Sets the thread's last error and gives FALSE, or TRUE for success.
BOOL Result(uint32_t error) {
  // Success leaves the last error as it was, so a caller may rely on it only after a FALSE.
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

// The flags are ignored, so SYMBOLIC_LINK_FLAG_DIRECTORY changes nothing here. The result is one
// byte wide because the Windows function returns BOOLEAN, not the four-byte BOOL; the type has to
// agree with CreateSymbolicLinkWFn.
uint8_t CreateSymbolicLinkW(const char16_t* link, const char16_t* target, uint32_t) {
  std::string linkPath, targetPath;
  if (!Utf16ToUtf8Text(link, &linkPath) || !Utf16ToUtf8Text(target, &targetPath))
    return uint8_t(Result(ERROR_INVALID_NAME));
  return uint8_t(Result(CreateSymbolicLink(linkPath, targetPath)));
}

// A nonzero result has two meanings, which the caller tells apart by comparing it with size. For a
// path of 10 characters, a size of 11 gets the text and returns 10 (the NUL is not counted), while
// a size of 10 returns 11, the size to ask for. A null path also returns 11, whatever the size.
// Zero means failure, with the reason in the last error.
uint32_t GetFinalPathNameByHandleW(HANDLE file, char16_t* path, uint32_t size, uint32_t flags) {
  std::string final;
  uint32_t error = GetFinalPath(file, flags, &final);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  std::u16string wide;
  utf8::utf8to16(final.begin(), final.end(), std::back_inserter(wide));
  // Too small: the size needed, with its NUL, and the buffer untouched.
  if (!path || wide.size() + 1 > size) return uint32_t(wide.size() + 1);
  // copy writes no terminator, so the NUL follows separately; the check above has kept room for
  // it.
  wide.copy(path, wide.size());
  path[wide.size()] = u'\0';
  return uint32_t(wide.size());
}

BOOL GetFileInformationByHandleEx(HANDLE file, uint32_t infoClass, void* buffer, uint32_t size) {
  // A null buffer is refused here, before the query is made and whatever the class.
  if (!buffer) return Result(ERROR_INVALID_PARAMETER);
  return Result(GetFileInformation(file, infoClass, buffer, size));
}

// On success the caller owns the block in *text and frees it with LocalMemoryFree. A bad SID
// leaves *text untouched, while a failed allocation leaves it null.
BOOL ConvertSidToStringSidW(const void* sid, char16_t** text) {
  std::string narrow;
  // text is tested first, so a null one fails before the SID is read.
  if (!text || !SidToText(sid, &narrow)) return Result(ERROR_INVALID_PARAMETER);
  *text = static_cast<char16_t*>(LocalMemoryAllocate(uint32_t(2 * (narrow.size() + 1))));
  if (!*text) return Result(ERROR_NOT_ENOUGH_MEMORY);
  // SID text is plain ASCII, so each byte widens to one UTF-16 unit. The loop runs to size()
  // inclusive to copy the NUL too: "S-1-5-18" has 8 characters and takes 9 units, the 18 bytes
  // allocated above.
  for (size_t i = 0; i <= narrow.size(); ++i) (*text)[i] = char16_t(narrow.c_str()[i]);
  return TRUE;
}

// The function's type is lost in the cast to void*, so the compiler cannot check a caller's cast
// back. Changing the signature of an exported function means changing the matching pointer type,
// such as GetFinalPathNameByHandleWFn, as well.
template <typename Fn>
SystemExport Export(const char* name, Fn function) {
  return SystemExport{name, reinterpret_cast<void*>(function)};
}

}  // namespace

std::vector<SystemLibrary> BuiltInSystemLibraries() {
  std::vector<SystemLibrary> libraries;
  // The strings are the names callers look up, and nothing ties them to the symbols beside them. A
  // typo in one compiles and shows only as an entry point that is not found.
  libraries.push_back(
      {"kernel32.dll",
       {Export("FindFirstVolumeW", &FindFirstVolumeW),
        Export("FindNextVolumeW", &FindNextVolumeW),
        Export("FindVolumeClose", &FindVolumeClose),
        Export("FindFirstVolumeMountPointW", &FindFirstVolumeMountPointW),
        Export("FindNextVolumeMountPointW", &FindNextVolumeMountPointW),
        Export("FindVolumeMountPointClose", &FindVolumeMountPointClose),
        Export("GetVolumeNameForVolumeMountPointW", &GetVolumeNameForVolumeMountPointW),
        Export("GetVolumePathNameW", &GetVolumePathNameW),
        Export("SetVolumeMountPointW", &SetVolumeMountPointW),
        Export("DeleteVolumeMountPointW", &DeleteVolumeMountPointW),
        Export("GetVolumePathNamesForVolumeNameW", &GetVolumePathNamesForVolumeNameW),
        Export("GetDriveTypeW", &GetDriveTypeW),
        Export("GetVolumeInformationW", &GetVolumeInformationW),
        Export("GetDiskFreeSpaceW", &GetDiskFreeSpaceW),
        Export("CreateSymbolicLinkW", &CreateSymbolicLinkW),
        Export("GetFinalPathNameByHandleW", &GetFinalPathNameByHandleW),
        Export("GetFileInformationByHandleEx", &GetFileInformationByHandleEx),
        Export("Wow64DisableWow64FsRedirection", &Wow64DisableWow64FsRedirection),
        Export("Wow64RevertWow64FsRedirection", &Wow64RevertWow64FsRedirection),
        Export("IsWow64Process", &IsWow64Process),
        Export("FindFirstFileNameW", &FindFirstFileNameW),
        Export("FindNextFileNameW", &FindNextFileNameW),
        Export("SetFileShortNameW", &SetFileShortNameW)},
       {}});
  libraries.push_back(
      {"resutils.dll",
       {Export("ClusterIsPathOnSharedVolume", &ClusterIsPathOnSharedVolume),
        Export("ClusterGetVolumePathName", &ClusterGetVolumePathName),
        Export("ClusterGetVolumeNameForVolumeMountPoint", &ClusterGetVolumeNameForVolumeMountPoint),
        Export("ClusterPrepareSharedVolumeForBackup", &ClusterPrepareSharedVolumeForBackup),
        Export("ClusterClearBackupStateForSharedVolume", &ClusterClearBackupStateForSharedVolume)},
       {}});
  // Here string and symbol differ: RegSaveKeyExW and RegDeleteTreeW are served by functions named
  // without the W.
  libraries.push_back(
      {"Advapi32.dll",
       {Export("ConvertSidToStringSidW", &ConvertSidToStringSidW),
        Export("RegSaveKeyExW", &RegSaveKeyEx), Export("RegDeleteTreeW", &RegDeleteTree)},
       {}});
  // The directory query is listed under its Zw name alone, unlike its neighbours with the Nt
  // prefix.
  libraries.push_back(
      {"ntdll.dll",
       {Export("NtQueryInformationFile", &NtQueryInformationFile),
        Export("NtCreateFile", &NtCreateFile),
        Export("ZwQueryDirectoryFile", &ZwQueryDirectoryFile), Export("NtCreateKey", &NtCreateKey),
        Export("NtSetValueKey", &NtSetValueKey), Export("NtDeleteKey", &NtDeleteKey),
        Export("NtClose", &NtClose), Export("RtlInitUnicodeString", &RtlInitUnicodeString)},
       {}});
  // The reverse of the other sets written out here: no functions, but a message table in the third
  // field.
  libraries.push_back({"vsstrace.dll", {}, VssTraceMessages()});
  libraries.push_back(
      {"vssapi.dll",
       {Export("CreateVssBackupComponentsInternal", &CreateVssBackupComponentsInternal),
        Export("CreateVssBackupComponents", &CreateVssBackupComponents)},
       {}});
  libraries.push_back(
      {"Setupapi.dll",
       {Export("SetupDiGetClassDevsW", &SetupDiGetClassDevsW),
        Export("SetupDiDestroyDeviceInfoList", &SetupDiDestroyDeviceInfoList),
        Export("SetupDiOpenDeviceInfoW", &SetupDiOpenDeviceInfoW),
        Export("SetupDiOpenDevRegKey", &SetupDiOpenDevRegKey),
        Export("SetupDiGetDeviceRegistryPropertyW", &SetupDiGetDeviceRegistryPropertyW),
        Export("SetupDiGetDeviceInstanceIdW", &SetupDiGetDeviceInstanceIdW),
        Export("SetupDiBuildDriverInfoList", &SetupDiBuildDriverInfoList),
        Export("SetupDiEnumDriverInfoW", &SetupDiEnumDriverInfoW),
        Export("SetupDiGetDriverInfoDetailW", &SetupDiGetDriverInfoDetailW),
        Export("SetupDiEnumDeviceInfo", &SetupDiEnumDeviceInfo),
        Export("SetupDiEnumDeviceInterfaces", &SetupDiEnumDeviceInterfaces),
        Export("SetupDiGetDeviceInterfaceDetailW", &SetupDiGetDeviceInterfaceDetailW),
        Export("SetupDiClassGuidsFromNameExW", &SetupDiClassGuidsFromNameExW),
        Export("SetupDiGetDeviceInstallParamsW", &SetupDiGetDeviceInstallParamsW),
        Export("SetupDiSetDeviceInstallParamsW", &SetupDiSetDeviceInstallParamsW),
        Export("SetupGetInfDriverStoreLocationW", &SetupGetInfDriverStoreLocationW)},
       {}});
  libraries.push_back(
      {"cfgmgr32.dll",
       {Export("CM_Get_Parent", &CM_Get_Parent), Export("CM_Get_Device_IDW", &CM_Get_Device_IDW),
        Export("CM_Get_DevNode_Registry_PropertyW", &CM_Get_DevNode_Registry_PropertyW),
        Export("CM_Locate_DevNodeW", &CM_Locate_DevNodeW),
        Export("CM_Reenumerate_DevNode", &CM_Reenumerate_DevNode)},
       {}});
  libraries.push_back(
      {"iphlpapi.dll",
       {Export("GetAdaptersInfo", &GetAdaptersInfo), Export("GetIfTable", &GetIfTable),
        Export("GetBestInterface", &GetBestInterface), Export("GetBestRoute", &GetBestRoute)},
       {}});
  // These five sets are put together by their own modules, so an entry point is added there and
  // not in this function.
  libraries.push_back(EseClientLibrary());
  libraries.push_back(EventChannelLibrary());
  libraries.push_back(CheckSGFilesLibrary());
  libraries.push_back(LdapClientLibrary());
  libraries.push_back(ClusterApiLibrary());
  // An empty set is not the same as a missing one: the library's name is still known, though it
  // offers no function to look up.
  for (const char* name : {"netapi32.dll", "Mpr.dll", "fmifs.dll"})
    libraries.push_back({name, {}, {}});
  return libraries;
}

}  // namespace platform
