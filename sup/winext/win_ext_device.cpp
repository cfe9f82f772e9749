/*
 * Wraps Setup API and configuration manager calls and turns their outcomes into status codes. Each
 * wrapper except the rescan goes through a function pointer and tests it before touching its
 * arguments. A caller obtains a device information set first, passes it to the open, enumeration
 * and property functions, and destroys it last. Setup API failures are mostly read from the
 * thread's last error, while configuration manager calls return their own codes, which collapse
 * into one status. Texts cross the boundary as UTF-16 and are converted on the way in or out.
 */
#include "sup/winext/win_ext_device.h"

#include <cstring>

#include "platform/config_manager.h"
#include "platform/host_error.h"
#include "sup/core/memory.h"
#include "sup/core/os_version.h"
#include "sup/core/status.h"
#include "sup/winext/wide_text.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_table.h"

using namespace platform;

namespace {

// kIdUnits counts UTF-16 units and kDriverKeyBytes counts bytes, matching the length each Windows
// call expects.
enum : uint32_t {
  kIdUnits = 1024,
  kDriverKeyBytes = 2048,
  kWindows2000 = 0x500,
};

// Must run right after the failed call: the last error is kept per thread, and another Windows
// call in between may overwrite it.
uint32_t SetupFailure() { return SvcExtMapOsError(GetLastError(), SVC_OS_FAILURE); }

// The Windows call is written as the argument, so it has finished before the body runs and the
// last error read here is the one it set.
uint32_t Result(BOOL done) { return done ? SVC_OK : SetupFailure(); }

}  // namespace

uint32_t SvcExtSetDiGetClassDevs(const GUID* guid, uint32_t flags, HDEVINFO* set) {
  if (!g_pfnSetupDiGetClassDevsW) return SVC_NOT_SUPPORTED;
  if (!set) return SVC_BAD_ARGUMENT;
  *set = g_pfnSetupDiGetClassDevsW(guid, nullptr, nullptr, flags);
  // This function signals failure with INVALID_HANDLE_VALUE rather than null, so the output is
  // turned into null and a caller can test it like other handles.
  if (*set == INVALID_HANDLE_VALUE) {
    *set = nullptr;
    return SVC_BAD_ARGUMENT;
  }
  return SVC_OK;
}

uint32_t SvcExtSetDiDestroyDeviceInfoList(HDEVINFO set) {
  if (!g_pfnSetupDiDestroyDeviceInfoList) return SVC_NOT_SUPPORTED;
  return g_pfnSetupDiDestroyDeviceInfoList(set) ? SVC_OK : SVC_BAD_HANDLE;
}

uint32_t SvcExtSetDiOpenDeviceInfo(HDEVINFO set, const char* instanceId, uint32_t flags,
                                   SP_DEVINFO_DATA* data) {
  if (!g_pfnSetupDiOpenDeviceInfoW) return SVC_NOT_SUPPORTED;
  WideText id(instanceId);
  // A null id, invalid UTF-8 and a failed heap allocation all leave the text null, so the three
  // end in the same status.
  if (!id.valid()) return SVC_BAD_ARGUMENT;
  // The Setup API checks cbSize to learn which layout of the record it was given and fails on a
  // wrong value. It is set here so that callers need not prepare the record.
  if (data) data->cbSize = sizeof *data;
  return Result(g_pfnSetupDiOpenDeviceInfoW(set, id.get(), nullptr, flags, data));
}

uint32_t SvcExtSetDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA* data, uint32_t keyType,
                                  uint32_t access, HKEY* key) {
  if (!g_pfnSetupDiOpenDevRegKey) return SVC_NOT_SUPPORTED;
  if (!key) return SVC_BAD_ARGUMENT;
  *key = g_pfnSetupDiOpenDevRegKey(set, data, DICS_FLAG_GLOBAL, 0, keyType, access);
  // Unlike the plain registry functions, this one returns INVALID_HANDLE_VALUE on failure. An
  // opened key belongs to the caller, who must close it.
  if (*key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return SVC_OK;
  *key = nullptr;
  return SetupFailure();
}

uint32_t SvcExtSetDiGetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* data,
                                              uint32_t property, uint32_t* type, uint8_t* buffer,
                                              uint32_t size, uint32_t* required) {
  if (!g_pfnSetupDiGetDeviceRegistryPropertyW) return SVC_NOT_SUPPORTED;
  // A buffer that is too small fails with a mapped error while Windows still stores the size
  // needed in *required, so a caller can measure first and then repeat the call.
  return Result(
      g_pfnSetupDiGetDeviceRegistryPropertyW(set, data, property, type, buffer, size, required));
}

uint32_t SvcExtSetDiGetDeviceInstanceId(HDEVINFO set, SP_DEVINFO_DATA* data, uint32_t size,
                                        char* id) {
  if (!g_pfnSetupDiGetDeviceInstanceIdW) return SVC_NOT_SUPPORTED;
  char16_t wide[kIdUnits];
  // Windows is given the local buffer's length, not the caller's. The caller's size counts UTF-8
  // bytes and is applied only in the conversion.
  if (!g_pfnSetupDiGetDeviceInstanceIdW(set, data, wide, kIdUnits, nullptr)) return SetupFailure();
  return PutUtf8Text(wide, size, id);
}

uint32_t SvcExtSetDiBuildDriverInfoList(HDEVINFO set, SP_DEVINFO_DATA* data) {
  if (!g_pfnSetupDiBuildDriverInfoList) return SVC_NOT_SUPPORTED;
  // This must succeed before SvcExtSetDiEnumDriverInfo is used on the same set and device: both
  // name the class driver list, and enumeration walks only a list already built.
  return Result(g_pfnSetupDiBuildDriverInfoList(set, data, SPDIT_CLASSDRIVER));
}

uint32_t SvcExtSetDiEnumDriverInfo(HDEVINFO set, SP_DEVINFO_DATA* data, uint32_t index,
                                   SP_DRVINFO_DATA_V2_W* driver) {
  if (!g_pfnSetupDiEnumDriverInfoW) return SVC_NOT_SUPPORTED;
  if (!driver) return SVC_BAD_ARGUMENT;
  driver->cbSize = sizeof *driver;
  return Result(g_pfnSetupDiEnumDriverInfoW(set, data, SPDIT_CLASSDRIVER, index, driver));
}

uint32_t SvcExtSetDiGetDriverInfoDetail(HDEVINFO set, SP_DEVINFO_DATA* data,
                                        SP_DRVINFO_DATA_V2_W* driver, uint32_t* size,
                                        SP_DRVINFO_DETAIL_DATA_W* detail) {
  if (!g_pfnSetupDiGetDriverInfoDetailW) return SVC_NOT_SUPPORTED;
  if (!size || !detail || *size < sizeof *detail) return SVC_BAD_ARGUMENT;
  std::memset(detail, 0, *size);
  // cbSize covers only the fixed record, while *size covers the whole buffer including the
  // variable-length ids behind it. The call below takes *size by value before Windows writes the
  // required size back through the same pointer.
  detail->cbSize = sizeof *detail;
  return Result(g_pfnSetupDiGetDriverInfoDetailW(set, data, driver, detail, *size, size));
}

uint32_t SvcExtSetDiEnumDeviceInfo(HDEVINFO set, uint32_t index, SP_DEVINFO_DATA* data) {
  if (!g_pfnSetupDiEnumDeviceInfo) return SVC_NOT_SUPPORTED;
  if (!data) return SVC_BAD_ARGUMENT;
  std::memset(data, 0, sizeof *data);
  data->cbSize = sizeof *data;
  return Result(g_pfnSetupDiEnumDeviceInfo(set, index, data));
}

uint32_t SvcExtSetDiEnumDeviceInterfaces(HDEVINFO set, const GUID* guid, uint32_t index,
                                         uint32_t size, char* path, SP_DEVINFO_DATA* data) {
  if (!g_pfnSetupDiEnumDeviceInterfaces || !g_pfnSetupDiGetDeviceInterfaceDetailW)
    return SVC_NOT_SUPPORTED;
  if (data) data->cbSize = sizeof *data;
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof interfaceData;
  if (!g_pfnSetupDiEnumDeviceInterfaces(set, nullptr, guid, index, &interfaceData))
    return SetupFailure();
  uint32_t needed = 0;
  // Expected to fail: without an output buffer it only reports the bytes needed. Its result is
  // therefore ignored, and needed still being 0 is the sign of a real failure.
  g_pfnSetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &needed, nullptr);
  if (needed == 0) return SVC_BAD_ARGUMENT;
  void* block = nullptr;
  uint32_t status = SvcAllocateMemory(needed, 0, nullptr, &block);
  if (status != SVC_OK) return status;
  auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block);
  // The size of the fixed record, not of the allocated block; Windows rejects the call otherwise.
  detail->cbSize = sizeof *detail;
  if (g_pfnSetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, needed, nullptr, data))
    status = PutUtf8Text(detail->DevicePath, size, path);
  else
    status = SetupFailure();
  // The path has been copied out, or the last error mapped, before the release, so freeing the
  // block can disturb neither.
  SvcReleaseMemory(block);
  return status;
}

uint32_t SvcExtCMGetParent(uint32_t node, uint32_t* parent) {
  if (!g_pfnCM_Get_Parent) return SVC_NOT_SUPPORTED;
  if (!parent) return SVC_BAD_ARGUMENT;
  return g_pfnCM_Get_Parent(parent, node, 0) == CR_SUCCESS ? SVC_OK : SVC_OS_FAILURE;
}

uint32_t SvcExtCMGetDeviceId(uint32_t node, uint32_t size, char* id) {
  if (!g_pfnCM_Get_Device_IDW) return SVC_NOT_SUPPORTED;
  char16_t wide[kIdUnits];
  if (g_pfnCM_Get_Device_IDW(node, wide, kIdUnits, 0) != CR_SUCCESS) return SVC_OS_FAILURE;
  return PutUtf8Text(wide, size, id);
}

uint32_t SvcExtCMGetDeviceDriverKey(uint32_t node, uint32_t size, char* key) {
  if (!g_pfnCM_Get_DevNode_Registry_PropertyW) return SVC_NOT_SUPPORTED;
  // One unit more than the property's 2048 bytes keeps the text ended.
  char16_t wide[kDriverKeyBytes / 2 + 1] = {};
  uint32_t length = kDriverKeyBytes;
  if (g_pfnCM_Get_DevNode_Registry_PropertyW(node, CM_DRP_DRIVER, nullptr, wide, &length, 0) !=
      CR_SUCCESS)
    return SVC_OS_FAILURE;
  return PutUtf8Text(wide, size, key);
}

uint32_t SvcExtRescanForDevices() {
  if (SvcGetOSVersion() < kWindows2000) return SVC_OK;
  uint32_t root = 0;
  // A null device id stands for the root of the device tree.
  if (CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
    return SVC_OS_FAILURE;
  return CM_Reenumerate_DevNode(root, 0) == CR_SUCCESS ? SVC_OK : SVC_OS_FAILURE;
}
