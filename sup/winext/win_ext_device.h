// Device installation and configuration manager functions: device
// information sets, device interfaces with their device paths, instance
// ids, registry properties and keys, driver lists, the parent and driver
// key of a device node, and a rescan for new hardware. Windows records
// pass through unchanged; texts are UTF-8.
//
// Status codes: 105 when the entry point is missing; the Setup API
// functions give the mapped Windows error (default 122, so the end of an
// enumeration is 164), but 36 from SvcExtSetDiGetClassDevs and 4 from
// SvcExtSetDiDestroyDeviceInfoList; the configuration manager functions
// 122; 123 when a text does not fit its output.
#pragma once

#include "platform/registry.h"
#include "platform/setup_api.h"
#include "sup/core/sup_types.h"

SVCAPI uint32_t SvcExtSetDiGetClassDevs(const GUID* guid, uint32_t flags, platform::HDEVINFO* set);
SVCAPI uint32_t SvcExtSetDiDestroyDeviceInfoList(platform::HDEVINFO set);
// data may be null.
SVCAPI uint32_t SvcExtSetDiOpenDeviceInfo(platform::HDEVINFO set, const char* instanceId,
                                          uint32_t flags, platform::SP_DEVINFO_DATA* data);
SVCAPI uint32_t SvcExtSetDiOpenDevRegKey(platform::HDEVINFO set, platform::SP_DEVINFO_DATA* data,
                                         uint32_t keyType, uint32_t access, HKEY* key);
SVCAPI uint32_t SvcExtSetDiGetDeviceRegistryProperty(platform::HDEVINFO set,
                                                     platform::SP_DEVINFO_DATA* data,
                                                     uint32_t property, uint32_t* type,
                                                     uint8_t* buffer, uint32_t size,
                                                     uint32_t* required);
SVCAPI uint32_t SvcExtSetDiGetDeviceInstanceId(platform::HDEVINFO set,
                                               platform::SP_DEVINFO_DATA* data, uint32_t size,
                                               char* id);
SVCAPI uint32_t SvcExtSetDiBuildDriverInfoList(platform::HDEVINFO set,
                                               platform::SP_DEVINFO_DATA* data);
SVCAPI uint32_t SvcExtSetDiEnumDriverInfo(platform::HDEVINFO set, platform::SP_DEVINFO_DATA* data,
                                          uint32_t index, platform::SP_DRVINFO_DATA_V2_W* driver);
// *size: the output's bytes in, the bytes required out.
SVCAPI uint32_t SvcExtSetDiGetDriverInfoDetail(platform::HDEVINFO set,
                                               platform::SP_DEVINFO_DATA* data,
                                               platform::SP_DRVINFO_DATA_V2_W* driver,
                                               uint32_t* size,
                                               platform::SP_DRVINFO_DETAIL_DATA_W* detail);
SVCAPI uint32_t SvcExtSetDiEnumDeviceInfo(platform::HDEVINFO set, uint32_t index,
                                          platform::SP_DEVINFO_DATA* data);
// The device path of the set's interface at index into path (size bytes);
// data (may be null) receives the interface's device.
SVCAPI uint32_t SvcExtSetDiEnumDeviceInterfaces(platform::HDEVINFO set, const GUID* guid,
                                                uint32_t index, uint32_t size, char* path,
                                                platform::SP_DEVINFO_DATA* data);
SVCAPI uint32_t SvcExtCMGetParent(uint32_t node, uint32_t* parent);
SVCAPI uint32_t SvcExtCMGetDeviceId(uint32_t node, uint32_t size, char* id);
// The class-relative driver key, such as "{class GUID}\0001".
SVCAPI uint32_t SvcExtCMGetDeviceDriverKey(uint32_t node, uint32_t size, char* key);
// Re-enumerates the whole device tree from its root (nothing below
// Windows 2000).
SVCAPI uint32_t SvcExtRescanForDevices();
