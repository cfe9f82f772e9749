#include "sup/winext/win_ext_table.h"

platform::FindFirstVolumeWFn g_pfnFindFirstVolumeW = nullptr;
platform::FindNextVolumeWFn g_pfnFindNextVolumeW = nullptr;
platform::FindVolumeCloseFn g_pfnFindVolumeClose = nullptr;
platform::FindFirstVolumeMountPointWFn g_pfnFindFirstVolumeMountPointW = nullptr;
platform::FindNextVolumeMountPointWFn g_pfnFindNextVolumeMountPointW = nullptr;
platform::FindVolumeMountPointCloseFn g_pfnFindVolumeMountPointClose = nullptr;
platform::GetVolumeNameForVolumeMountPointWFn g_pfnGetVolumeNameForVolumeMountPointW = nullptr;
platform::GetVolumePathNameWFn g_pfnGetVolumePathNameW = nullptr;
platform::SetVolumeMountPointWFn g_pfnSetVolumeMountPointW = nullptr;
platform::GetVolumePathNamesForVolumeNameWFn g_pfnGetVolumePathNamesForVolumeNameW = nullptr;
// Entry points a later family calls through stay untyped until it does.
platform::CreateSymbolicLinkWFn g_pfnCreateSymbolicLinkW = nullptr;
platform::GetFinalPathNameByHandleWFn g_pfnGetFinalPathNameByHandleW = nullptr;
platform::GetFileInformationByHandleExFn g_pfnGetFileInformationByHandleEx = nullptr;
static void* g_pfnNetShareAdd = nullptr;
static void* g_pfnNetShareDel = nullptr;
static void* g_pfnNetServerEnum = nullptr;
static void* g_pfnNetApiBufferFree = nullptr;
platform::ConvertSidToStringSidWFn g_pfnConvertSidToStringSidW = nullptr;
platform::RegSaveKeyExWFn g_pfnRegSaveKeyExW = nullptr;
static void* g_pfnWNetGetUniversalNameW = nullptr;
static void* g_pfnSetupDiGetDriverInfoDetailW = nullptr;
static void* g_pfnSetupDiGetDeviceInterfaceDetailW = nullptr;
static void* g_pfnSetupDiEnumDeviceInterfaces = nullptr;
static void* g_pfnSetupDiEnumDriverInfoW = nullptr;
static void* g_pfnSetupDiBuildDriverInfoList = nullptr;
static void* g_pfnSetupDiGetClassDevsW = nullptr;
static void* g_pfnSetupDiDestroyDeviceInfoList = nullptr;
static void* g_pfnSetupDiGetDeviceInstanceIdW = nullptr;
static void* g_pfnSetupDiOpenDeviceInfoW = nullptr;
static void* g_pfnSetupDiGetDeviceRegistryPropertyW = nullptr;
static void* g_pfnSetupDiEnumDeviceInfo = nullptr;
static void* g_pfnSetupDiOpenDevRegKey = nullptr;
static void* g_pfnCM_Get_Parent = nullptr;
static void* g_pfnCM_Get_Device_IDW = nullptr;
static void* g_pfnCM_Get_DevNode_Registry_PropertyW = nullptr;
static void* g_pfnGetIfTable = nullptr;
static void* g_pfnGetBestInterface = nullptr;
static void* g_pfnGetBestRoute = nullptr;
static void* g_pfnGetAdaptersInfo = nullptr;

#define KT_ROW(entry) \
  { nullptr, #entry, reinterpret_cast<void**>(&g_pfn##entry), SvcExtModuleNone() }

_tagSYSEXTIMPORT g_svcExtTable[SVC_EXT_TABLE_ROWS] = {
    {u"kernel32.dll", nullptr, nullptr, SvcExtModuleNone()},
    KT_ROW(FindFirstVolumeW),
    KT_ROW(FindNextVolumeW),
    KT_ROW(FindVolumeClose),
    KT_ROW(FindFirstVolumeMountPointW),
    KT_ROW(FindNextVolumeMountPointW),
    KT_ROW(FindVolumeMountPointClose),
    KT_ROW(GetVolumeNameForVolumeMountPointW),
    KT_ROW(GetVolumePathNameW),
    KT_ROW(SetVolumeMountPointW),
    KT_ROW(GetVolumePathNamesForVolumeNameW),
    KT_ROW(CreateSymbolicLinkW),
    KT_ROW(GetFinalPathNameByHandleW),
    KT_ROW(GetFileInformationByHandleEx),
    {u"netapi32.dll", nullptr, nullptr, SvcExtModuleNone()},
    KT_ROW(NetShareAdd),
    KT_ROW(NetShareDel),
    KT_ROW(NetServerEnum),
    KT_ROW(NetApiBufferFree),
    {u"Advapi32.dll", nullptr, nullptr, SvcExtModuleNone()},
    KT_ROW(ConvertSidToStringSidW),
    KT_ROW(RegSaveKeyExW),
    {u"Mpr.dll", nullptr, nullptr, SvcExtModuleNone()},
    KT_ROW(WNetGetUniversalNameW),
    {u"Setupapi.dll", nullptr, nullptr, SvcExtModuleNone()},
    KT_ROW(SetupDiGetDriverInfoDetailW),
    KT_ROW(SetupDiGetDeviceInterfaceDetailW),
    KT_ROW(SetupDiEnumDeviceInterfaces),
    KT_ROW(SetupDiEnumDriverInfoW),
    KT_ROW(SetupDiBuildDriverInfoList),
    KT_ROW(SetupDiGetClassDevsW),
    KT_ROW(SetupDiDestroyDeviceInfoList),
    KT_ROW(SetupDiGetDeviceInstanceIdW),
    KT_ROW(SetupDiOpenDeviceInfoW),
    KT_ROW(SetupDiGetDeviceRegistryPropertyW),
    KT_ROW(SetupDiEnumDeviceInfo),
    KT_ROW(SetupDiOpenDevRegKey),
    {u"cfgmgr32.dll", nullptr, nullptr, SvcExtModuleNone()},
    KT_ROW(CM_Get_Parent),
    KT_ROW(CM_Get_Device_IDW),
    KT_ROW(CM_Get_DevNode_Registry_PropertyW),
    {u"iphlpapi.dll", nullptr, nullptr, SvcExtModuleNone()},
    KT_ROW(GetIfTable),
    KT_ROW(GetBestInterface),
    KT_ROW(GetBestRoute),
    KT_ROW(GetAdaptersInfo),
};

#undef KT_ROW

uint32_t PrvImportExtTable() { return SvcExtImportTable(g_svcExtTable, SVC_EXT_TABLE_ROWS); }

uint32_t PrvUnimportExtTable() { return SvcExtUnimportTable(g_svcExtTable, SVC_EXT_TABLE_ROWS); }
