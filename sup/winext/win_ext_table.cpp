/*
 * Holds pointers to Windows functions that are looked up at run time instead of being linked, and
 * the table that drives the lookup. Each function has a variable that starts out null and a table
 * row tying its exported name to that variable. PrvImportExtTable hands the table to the importer
 * and PrvUnimportExtTable hands over the same one for release. Code elsewhere calls through the
 * variables, so the import has to run before they are of use.
 */
#include "sup/winext/win_ext_table.h"

// Null means the function is not available, so test a pointer before calling through it. The hive
// save falls back to another function when its pointer is null, and the SID lookup returns
// SVC_NOT_SUPPORTED.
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
// Being static, these can be reached only through their table rows. Calling through one needs a
// proper function type and a variable visible outside; its row can stay as it is.
static void* g_pfnNetShareAdd = nullptr;
static void* g_pfnNetShareDel = nullptr;
static void* g_pfnNetServerEnum = nullptr;
static void* g_pfnNetApiBufferFree = nullptr;
platform::ConvertSidToStringSidWFn g_pfnConvertSidToStringSidW = nullptr;
platform::RegSaveKeyExWFn g_pfnRegSaveKeyExW = nullptr;
static void* g_pfnWNetGetUniversalNameW = nullptr;
platform::SetupDiGetDriverInfoDetailWFn g_pfnSetupDiGetDriverInfoDetailW = nullptr;
platform::SetupDiGetDeviceInterfaceDetailWFn g_pfnSetupDiGetDeviceInterfaceDetailW = nullptr;
platform::SetupDiEnumDeviceInterfacesFn g_pfnSetupDiEnumDeviceInterfaces = nullptr;
platform::SetupDiEnumDriverInfoWFn g_pfnSetupDiEnumDriverInfoW = nullptr;
platform::SetupDiBuildDriverInfoListFn g_pfnSetupDiBuildDriverInfoList = nullptr;
platform::SetupDiGetClassDevsWFn g_pfnSetupDiGetClassDevsW = nullptr;
platform::SetupDiDestroyDeviceInfoListFn g_pfnSetupDiDestroyDeviceInfoList = nullptr;
platform::SetupDiGetDeviceInstanceIdWFn g_pfnSetupDiGetDeviceInstanceIdW = nullptr;
platform::SetupDiOpenDeviceInfoWFn g_pfnSetupDiOpenDeviceInfoW = nullptr;
platform::SetupDiGetDeviceRegistryPropertyWFn g_pfnSetupDiGetDeviceRegistryPropertyW = nullptr;
platform::SetupDiEnumDeviceInfoFn g_pfnSetupDiEnumDeviceInfo = nullptr;
platform::SetupDiOpenDevRegKeyFn g_pfnSetupDiOpenDevRegKey = nullptr;
platform::CM_Get_ParentFn g_pfnCM_Get_Parent = nullptr;
platform::CM_Get_Device_IDWFn g_pfnCM_Get_Device_IDW = nullptr;
platform::CM_Get_DevNode_Registry_PropertyWFn g_pfnCM_Get_DevNode_Registry_PropertyW = nullptr;
platform::GetIfTableFn g_pfnGetIfTable = nullptr;
platform::GetBestInterfaceFn g_pfnGetBestInterface = nullptr;
platform::GetBestRouteFn g_pfnGetBestRoute = nullptr;
platform::GetAdaptersInfoFn g_pfnGetAdaptersInfo = nullptr;

// Builds the name and the variable from one word, so the two cannot drift apart:
// KT_ROW(RegSaveKeyExW) yields the string "RegSaveKeyExW" and the address of g_pfnRegSaveKeyExW.
// The word must therefore be the exact exported name, with its W where it has one. The cast hides
// the pointer's type, so the compiler will not notice a variable declared with the wrong
// signature.
#define KT_ROW(entry) \
  { nullptr, #entry, reinterpret_cast<void**>(&g_pfn##entry), SvcExtModuleNone() }

// A row with a library name opens a group, and the function rows after it belong to that library.
// They carry no library name themselves, so their position is the only link. The rows listed come
// to 46, seven of them libraries. Change SVC_EXT_TABLE_ROWS together with the list: surplus rows
// fail to compile, but missing ones are silently filled with zeros.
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

// Takes the same rows as the import. Do not keep a copied function address beyond this call, since
// its library may no longer be loaded.
uint32_t PrvUnimportExtTable() { return SvcExtUnimportTable(g_svcExtTable, SVC_EXT_TABLE_ROWS); }
