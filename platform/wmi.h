// WMI of the emulated machine: the locator and the high-performance
// refresher, served through CoCreateInstance.
//
// ConnectServer knows the namespace "\\.\root\cimv2" only
// (WBEM_E_INVALID_NAMESPACE otherwise). Its classes and instances come from
// "wmi.ini" in the machine root, read at each ConnectServer: one section per
// instance, named by its class ("[Win32_BIOS]", a further instance
// "[Win32_BIOS:2]"), one key per property with a typed value
//
//   Manufacturer=s:VMware, Inc.     a string (CIM_STRING)
//   Count=u32:7                     CIM_UINT32
//   Size=u64:12                     CIM_UINT64
//   Enabled=bool:true               CIM_BOOLEAN
//   Installed=date:20240101000000.000000+000   CIM_DATETIME
//
// and an empty "[Class:0]" declares a class without instances. Without the
// file the machine is a physical one: a Win32_ComputerSystem (Manufacturer,
// Model) and a Win32_BIOS (Version). Section "[fail]" makes calls fail:
// "ConnectServer=0x80041003" (names as recorded below). Every call is
// recorded in "wmi.calls" in the machine root, one line
// "<Method> <arguments> -> 0x<HRESULT>". Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com.h"

namespace platform {

constexpr GUID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
constexpr GUID CLSID_WbemRefresher = {
    0xC71566F2, 0x561E, 0x11D1, {0xAD, 0x87, 0x00, 0xC0, 0x4F, 0xD8, 0xFD, 0xFF}};
constexpr GUID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
constexpr GUID IID_IWbemRefresher = {
    0x49353C99, 0x516B, 0x11D1, {0xAE, 0xA6, 0x00, 0xC0, 0x4F, 0xB6, 0x88, 0x20}};
constexpr GUID IID_IWbemConfigureRefresher = {
    0x49353C92, 0x516B, 0x11D1, {0xAE, 0xA6, 0x00, 0xC0, 0x4F, 0xB6, 0x88, 0x20}};

enum : uint32_t {
  WBEM_E_FAILED = 0x80041001,
  WBEM_E_NOT_FOUND = 0x80041002,
  WBEM_E_ACCESS_DENIED = 0x80041003,
  WBEM_E_TYPE_MISMATCH = 0x80041005,
  WBEM_E_INVALID_PARAMETER = 0x80041008,
  WBEM_E_INVALID_NAMESPACE = 0x8004100E,
  WBEM_E_INVALID_CLASS = 0x80041010,
  WBEM_E_BUFFER_TOO_SMALL = 0x8004103C,
};

// Property types (CIMTYPE).
enum : int32_t {
  CIM_STRING = 8,
  CIM_BOOLEAN = 11,
  CIM_UINT32 = 19,
  CIM_UINT64 = 21,
  CIM_DATETIME = 101,
};

// One object of an enumerator: its properties read through handles.
class IWbemObjectAccess : public IUnknown {
 public:
  // The type and a handle of the named property; WBEM_E_NOT_FOUND.
  virtual HRESULT GetPropertyHandle(const char16_t* name, int32_t* type, int32_t* handle) = 0;
  virtual HRESULT Lock(int32_t flags) = 0;
  virtual HRESULT Unlock(int32_t flags) = 0;
  // A string as UTF-16 with its terminator; WBEM_E_BUFFER_TOO_SMALL when
  // the buffer is smaller (*read the size needed).
  virtual HRESULT ReadPropertyValue(int32_t handle, int32_t size, int32_t* read,
                                    uint8_t* buffer) = 0;
  virtual HRESULT ReadDWORD(int32_t handle, uint32_t* value) = 0;
  virtual HRESULT ReadQWORD(int32_t handle, uint64_t* value) = 0;
};

// The instances of one class as of the last Refresh of its refresher.
class IWbemHiPerfEnum : public IUnknown {
 public:
  // Up to capacity objects (references the caller releases);
  // WBEM_E_BUFFER_TOO_SMALL with *returned the count when they do not fit.
  virtual HRESULT GetObjects(int32_t flags, uint32_t capacity, IWbemObjectAccess** objects,
                             uint32_t* returned) = 0;
};

// A connection to a namespace; the refresher's enumerators are made on it.
class IWbemServices : public IUnknown {};

class IWbemLocator : public IUnknown {
 public:
  virtual HRESULT ConnectServer(const char16_t* path, const char16_t* user,
                                const char16_t* password, const char16_t* locale, int32_t flags,
                                const char16_t* authority, void* context,
                                IWbemServices** services) = 0;
};

class IWbemRefresher : public IUnknown {
 public:
  // Brings every enumerator of the refresher up to date.
  virtual HRESULT Refresh(int32_t flags) = 0;
};

class IWbemConfigureRefresher : public IUnknown {
 public:
  // An enumerator of the class (WBEM_E_INVALID_CLASS for one the namespace
  // does not know), empty until the next Refresh.
  virtual HRESULT AddEnum(IWbemServices* services, const char16_t* className, int32_t flags,
                          void* context, IWbemHiPerfEnum** enumerator, int32_t* id) = 0;
};

// Tests: the next Refresh waits until ReleaseWmiRefresh (which also lets
// any later one through until HoldWmiRefresh again).
void HoldWmiRefresh();
void ReleaseWmiRefresh();
// Refresh calls of this process so far, and waiting until there are
// count of them (false when the time passed first).
uint32_t WmiRefreshCount();
bool WaitForWmiRefreshes(uint32_t count, uint32_t timeoutMs);
// The lines of "wmi.calls".
std::vector<std::string> WmiCalls();

}  // namespace platform
