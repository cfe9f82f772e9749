// The library's own table of optional Windows entry points: 46 rows,
// resolved as the first step of the operating system's start-up and
// released at its end. Each pointer stays null where this system lacks the
// library or the entry point; a function that needs a null one gives 105.
#pragma once

#include "platform/config_manager.h"
#include "platform/ip_helper.h"
#include "platform/setup_api.h"
#include "platform/system_libraries.h"
#include "platform/volume_functions.h"
#include "sup/winext/win_ext_import.h"

enum : uint32_t { SVC_EXT_TABLE_ROWS = 46 };

// The rows, in order (library rows open a group).
extern _tagSYSEXTIMPORT g_svcExtTable[SVC_EXT_TABLE_ROWS];

// Entry points of the table that the families call.
extern platform::FindFirstVolumeWFn g_pfnFindFirstVolumeW;
extern platform::FindNextVolumeWFn g_pfnFindNextVolumeW;
extern platform::FindVolumeCloseFn g_pfnFindVolumeClose;
extern platform::FindFirstVolumeMountPointWFn g_pfnFindFirstVolumeMountPointW;
extern platform::FindNextVolumeMountPointWFn g_pfnFindNextVolumeMountPointW;
extern platform::FindVolumeMountPointCloseFn g_pfnFindVolumeMountPointClose;
extern platform::GetVolumeNameForVolumeMountPointWFn g_pfnGetVolumeNameForVolumeMountPointW;
extern platform::GetVolumePathNameWFn g_pfnGetVolumePathNameW;
extern platform::SetVolumeMountPointWFn g_pfnSetVolumeMountPointW;
extern platform::GetVolumePathNamesForVolumeNameWFn g_pfnGetVolumePathNamesForVolumeNameW;
extern platform::CreateSymbolicLinkWFn g_pfnCreateSymbolicLinkW;
extern platform::GetFinalPathNameByHandleWFn g_pfnGetFinalPathNameByHandleW;
extern platform::GetFileInformationByHandleExFn g_pfnGetFileInformationByHandleEx;
extern platform::ConvertSidToStringSidWFn g_pfnConvertSidToStringSidW;
extern platform::RegSaveKeyExWFn g_pfnRegSaveKeyExW;
extern platform::SetupDiGetDriverInfoDetailWFn g_pfnSetupDiGetDriverInfoDetailW;
extern platform::SetupDiGetDeviceInterfaceDetailWFn g_pfnSetupDiGetDeviceInterfaceDetailW;
extern platform::SetupDiEnumDeviceInterfacesFn g_pfnSetupDiEnumDeviceInterfaces;
extern platform::SetupDiEnumDriverInfoWFn g_pfnSetupDiEnumDriverInfoW;
extern platform::SetupDiBuildDriverInfoListFn g_pfnSetupDiBuildDriverInfoList;
extern platform::SetupDiGetClassDevsWFn g_pfnSetupDiGetClassDevsW;
extern platform::SetupDiDestroyDeviceInfoListFn g_pfnSetupDiDestroyDeviceInfoList;
extern platform::SetupDiGetDeviceInstanceIdWFn g_pfnSetupDiGetDeviceInstanceIdW;
extern platform::SetupDiOpenDeviceInfoWFn g_pfnSetupDiOpenDeviceInfoW;
extern platform::SetupDiGetDeviceRegistryPropertyWFn g_pfnSetupDiGetDeviceRegistryPropertyW;
extern platform::SetupDiEnumDeviceInfoFn g_pfnSetupDiEnumDeviceInfo;
extern platform::SetupDiOpenDevRegKeyFn g_pfnSetupDiOpenDevRegKey;
extern platform::CM_Get_ParentFn g_pfnCM_Get_Parent;
extern platform::CM_Get_Device_IDWFn g_pfnCM_Get_Device_IDW;
extern platform::CM_Get_DevNode_Registry_PropertyWFn g_pfnCM_Get_DevNode_Registry_PropertyW;
extern platform::GetIfTableFn g_pfnGetIfTable;
extern platform::GetBestInterfaceFn g_pfnGetBestInterface;
extern platform::GetBestRouteFn g_pfnGetBestRoute;
extern platform::GetAdaptersInfoFn g_pfnGetAdaptersInfo;

// SvcExtImportTable / SvcExtUnimportTable of the table above.
SVCAPI uint32_t PrvImportExtTable();
SVCAPI uint32_t PrvUnimportExtTable();
