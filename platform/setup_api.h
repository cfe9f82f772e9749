// The device installation functions of Setupapi.dll over the machine's
// device tree (platform/device_tree.h), with the Windows records and
// calling shapes. A device-information set holds the devices its query
// found at that moment; a set value that is not live fails with
// ERROR_INVALID_HANDLE, a record whose cbSize is wrong with
// ERROR_INVALID_USER_BUFFER. Failures set the thread's last error.
//
// Device registry keys: DIREG_DEV is the device's "Device Parameters" key
// below HKLM\SYSTEM\CurrentControlSet\Enum\<instance id>, DIREG_DRV its
// driver key below HKLM\SYSTEM\CurrentControlSet\Control\Class; both are
// created at first open.
//
// Safe from any thread; one set is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/registry.h"
#include "platform/types.h"

namespace platform {

typedef void* HDEVINFO;

enum : uint32_t {
  DIGCF_DEFAULT = 0x1,
  DIGCF_PRESENT = 0x2,
  DIGCF_ALLCLASSES = 0x4,
  DIGCF_PROFILE = 0x8,
  DIGCF_DEVICEINTERFACE = 0x10,
  DIOD_INHERIT_CLASSDRVS = 0x2,
  DIOD_CANCEL_REMOVE = 0x4,
  DICS_FLAG_GLOBAL = 0x1,
  DIREG_DEV = 0x1,
  DIREG_DRV = 0x2,
  SPDIT_CLASSDRIVER = 0x1,
  SPDIT_COMPATDRIVER = 0x2,
  SPINT_ACTIVE = 0x1,
  SPDRP_DEVICEDESC = 0x0,
  SPDRP_HARDWAREID = 0x1,
  SPDRP_SERVICE = 0x4,
  SPDRP_CLASS = 0x7,
  SPDRP_CLASSGUID = 0x8,
  SPDRP_DRIVER = 0x9,
  SPDRP_MFG = 0xB,
  SPDRP_FRIENDLYNAME = 0xC,
  SPDRP_ENUMERATOR_NAME = 0x16,
  DI_FLAGSEX_ALLOWEXCLUDEDDRVS = 0x800,
  DI_FLAGSEX_INSTALLEDDRIVER = 0x4000000,
  ERROR_INVALID_FLAGS = 1004,
  ERROR_INVALID_USER_BUFFER = 1784,
  // Setup API's own errors.
  ERROR_KEY_DOES_NOT_EXIST = 0xE0000208u,
  ERROR_NO_SUCH_DEVINST = 0xE000020Bu,
  ERROR_NO_DRIVER_SELECTED = 0xE0000203u,
};

struct SP_DEVINFO_DATA {
  uint32_t cbSize;
  GUID ClassGuid;
  uint32_t DevInst;
  uintptr_t Reserved;
};
static_assert(sizeof(SP_DEVINFO_DATA) == 32, "SP_DEVINFO_DATA");

struct SP_DEVICE_INTERFACE_DATA {
  uint32_t cbSize;
  GUID InterfaceClassGuid;
  uint32_t Flags;
  uintptr_t Reserved;
};
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32, "SP_DEVICE_INTERFACE_DATA");

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  uint32_t cbSize;
  char16_t DevicePath[1];
};
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8, "SP_DEVICE_INTERFACE_DETAIL_DATA_W");

struct SP_DRVINFO_DATA_V2_W {
  uint32_t cbSize;
  uint32_t DriverType;
  uintptr_t Reserved;
  char16_t Description[256];
  char16_t MfgName[256];
  char16_t ProviderName[256];
  FILETIME DriverDate;
  uint64_t DriverVersion;
};
static_assert(sizeof(SP_DRVINFO_DATA_V2_W) == 1568, "SP_DRVINFO_DATA_V2_W");

struct SP_DRVINFO_DETAIL_DATA_W {
  uint32_t cbSize;
  FILETIME InfDate;
  uint32_t CompatIDsOffset;
  uint32_t CompatIDsLength;
  uintptr_t Reserved;
  char16_t SectionName[256];
  char16_t InfFileName[260];
  char16_t DrvDescription[256];
  char16_t HardwareID[1];
};
static_assert(sizeof(SP_DRVINFO_DETAIL_DATA_W) == 1584, "SP_DRVINFO_DETAIL_DATA_W");
static_assert(offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID) == 1576, "HardwareID");

struct SP_DEVINSTALL_PARAMS_W {
  uint32_t cbSize;
  uint32_t Flags;
  uint32_t FlagsEx;
  void* hwndParent;
  void* InstallMsgHandler;
  void* InstallMsgHandlerContext;
  void* FileQueue;
  uintptr_t ClassInstallReserved;
  uint32_t Reserved;
  char16_t DriverPath[260];
};
static_assert(sizeof(SP_DEVINSTALL_PARAMS_W) == 584, "SP_DEVINSTALL_PARAMS_W");

typedef HDEVINFO (*SetupDiGetClassDevsWFn)(const GUID* classGuid, const char16_t* enumerator,
                                           void* window, uint32_t flags);
typedef BOOL (*SetupDiDestroyDeviceInfoListFn)(HDEVINFO set);
typedef BOOL (*SetupDiOpenDeviceInfoWFn)(HDEVINFO set, const char16_t* instanceId, void* window,
                                         uint32_t flags, SP_DEVINFO_DATA* data);
typedef HKEY (*SetupDiOpenDevRegKeyFn)(HDEVINFO set, SP_DEVINFO_DATA* data, uint32_t scope,
                                       uint32_t profile, uint32_t keyType, uint32_t access);
typedef BOOL (*SetupDiGetDeviceRegistryPropertyWFn)(HDEVINFO set, SP_DEVINFO_DATA* data,
                                                    uint32_t property, uint32_t* type,
                                                    uint8_t* buffer, uint32_t size,
                                                    uint32_t* required);
typedef BOOL (*SetupDiGetDeviceInstanceIdWFn)(HDEVINFO set, SP_DEVINFO_DATA* data, char16_t* id,
                                              uint32_t units, uint32_t* required);
typedef BOOL (*SetupDiBuildDriverInfoListFn)(HDEVINFO set, SP_DEVINFO_DATA* data,
                                             uint32_t driverType);
typedef BOOL (*SetupDiEnumDriverInfoWFn)(HDEVINFO set, SP_DEVINFO_DATA* data, uint32_t driverType,
                                         uint32_t index, SP_DRVINFO_DATA_V2_W* driver);
typedef BOOL (*SetupDiGetDriverInfoDetailWFn)(HDEVINFO set, SP_DEVINFO_DATA* data,
                                              SP_DRVINFO_DATA_V2_W* driver,
                                              SP_DRVINFO_DETAIL_DATA_W* detail, uint32_t size,
                                              uint32_t* required);
typedef BOOL (*SetupDiEnumDeviceInfoFn)(HDEVINFO set, uint32_t index, SP_DEVINFO_DATA* data);
typedef BOOL (*SetupDiEnumDeviceInterfacesFn)(HDEVINFO set, SP_DEVINFO_DATA* data,
                                              const GUID* interfaceGuid, uint32_t index,
                                              SP_DEVICE_INTERFACE_DATA* interfaceData);
typedef BOOL (*SetupDiGetDeviceInterfaceDetailWFn)(HDEVINFO set,
                                                   SP_DEVICE_INTERFACE_DATA* interfaceData,
                                                   SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail,
                                                   uint32_t size, uint32_t* required,
                                                   SP_DEVINFO_DATA* data);

typedef BOOL (*SetupDiClassGuidsFromNameExWFn)(const char16_t* className, GUID* list, uint32_t size,
                                               uint32_t* required, const char16_t* machine,
                                               void* reserved);
typedef BOOL (*SetupDiGetDeviceInstallParamsWFn)(HDEVINFO set, SP_DEVINFO_DATA* data,
                                                 SP_DEVINSTALL_PARAMS_W* params);
typedef BOOL (*SetupDiSetDeviceInstallParamsWFn)(HDEVINFO set, SP_DEVINFO_DATA* data,
                                                 SP_DEVINSTALL_PARAMS_W* params);
typedef BOOL (*SetupGetInfDriverStoreLocationWFn)(const char16_t* fileName, const void* platform,
                                                  const char16_t* locale, char16_t* buffer,
                                                  uint32_t units, uint32_t* required);

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const char16_t* enumerator, void* window,
                              uint32_t flags);
// The GUIDs of a setup class name (without case): the standard classes'
// own, then those devices.ini gives the name. An unknown name succeeds
// with none; a list too small for them fails with ERROR_INSUFFICIENT_BUFFER,
// *required set either way. Only the local machine (null) is served.
BOOL SetupDiClassGuidsFromNameExW(const char16_t* className, GUID* list, uint32_t size,
                                  uint32_t* required, const char16_t* machine, void* reserved);
// Install parameters are kept per device of the set. With FlagsEx
// DI_FLAGSEX_INSTALLEDDRIVER, SetupDiBuildDriverInfoList lists only the
// driver installed on the device (devices.ini's installedDriver=; none:
// an empty list).
BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                    SP_DEVINSTALL_PARAMS_W* params);
BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                    SP_DEVINSTALL_PARAMS_W* params);
// The driver store's copy of an installed INF, by the file-name part of
// fileName: C:\Windows\System32\DriverStore\FileRepository\PKG\NAME.inf
// for the first package folder PKG (in name order) of the machine's store
// that holds NAME.inf or is named "NAME.inf_..." (without case);
// ERROR_FILE_NOT_FOUND when none is,
// ERROR_INSUFFICIENT_BUFFER (with *required) when units is too small.
BOOL SetupGetInfDriverStoreLocationW(const char16_t* fileName, const void* platform,
                                     const char16_t* locale, char16_t* buffer, uint32_t units,
                                     uint32_t* required);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
BOOL SetupDiOpenDeviceInfoW(HDEVINFO set, const char16_t* instanceId, void* window, uint32_t flags,
                            SP_DEVINFO_DATA* data);
HKEY SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA* data, uint32_t scope, uint32_t profile,
                          uint32_t keyType, uint32_t access);
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, uint32_t property,
                                       uint32_t* type, uint8_t* buffer, uint32_t size,
                                       uint32_t* required);
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, SP_DEVINFO_DATA* data, char16_t* id, uint32_t units,
                                 uint32_t* required);
BOOL SetupDiBuildDriverInfoList(HDEVINFO set, SP_DEVINFO_DATA* data, uint32_t driverType);
BOOL SetupDiEnumDriverInfoW(HDEVINFO set, SP_DEVINFO_DATA* data, uint32_t driverType,
                            uint32_t index, SP_DRVINFO_DATA_V2_W* driver);
BOOL SetupDiGetDriverInfoDetailW(HDEVINFO set, SP_DEVINFO_DATA* data, SP_DRVINFO_DATA_V2_W* driver,
                                 SP_DRVINFO_DETAIL_DATA_W* detail, uint32_t size,
                                 uint32_t* required);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, uint32_t index, SP_DEVINFO_DATA* data);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* data, const GUID* interfaceGuid,
                                 uint32_t index, SP_DEVICE_INTERFACE_DATA* interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, uint32_t size,
                                      uint32_t* required, SP_DEVINFO_DATA* data);

// Sets live now (for tests: none is left open).
size_t LiveDeviceInfoSets();

}  // namespace platform
