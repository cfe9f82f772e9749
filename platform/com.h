// COM of the emulated machine: CoCreateInstance over a table of class
// factories that the stand-ins of served classes fill, and CoCreateGuid
// from the host's random source. Interfaces are C++ objects whose first
// virtual functions are IUnknown's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/types.h"

namespace platform {

typedef int32_t HRESULT;

enum : uint32_t {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
};

// HRESULTs the stand-in gives.
constexpr HRESULT kComOk = 0;
constexpr HRESULT kComNoInterface = HRESULT(0x80004002);         // E_NOINTERFACE
constexpr HRESULT kComClassNotRegistered = HRESULT(0x80040154);  // REGDB_E_CLASSNOTREG
constexpr HRESULT kComInvalidArgument = HRESULT(0x80070057);     // E_INVALIDARG
constexpr HRESULT kComNotImplemented = HRESULT(0x80004001);      // E_NOTIMPL
constexpr HRESULT kComFail = HRESULT(0x80004005);                // E_FAIL
constexpr HRESULT kComFalse = 1;                                 // S_FALSE
constexpr HRESULT kComNotAllInterfaces = 0x00080012;             // CO_S_NOTALLINTERFACES
constexpr HRESULT kComServerUnavailable = HRESULT(0x800706BA);   // RPC_S_SERVER_UNAVAILABLE

// The base of every stand-in interface.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// COM on the calling thread: nothing to set up here, so every model is
// accepted (S_OK) and CoUninitialize does nothing.
enum : uint32_t { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };
HRESULT CoInitializeEx(void* reserved, uint32_t model);
void CoUninitialize();

// Makes an object of the class with the interface iid (a reference the
// caller releases) or gives the failing HRESULT.
typedef std::function<HRESULT(const GUID& iid, void** object)> ComClassFactory;

// Serves a class (replacing an earlier factory); a null factory removes it.
void RegisterComClass(const GUID& clsid, ComClassFactory factory);

// REGDB_E_CLASSNOTREG for a class nobody serves; E_INVALIDARG without an
// out pointer. *object is null on failure.
HRESULT CoCreateInstance(const GUID& clsid, void* outer, uint32_t context, const GUID& iid,
                         void** object);
// The machine CoCreateInstanceEx makes the object on (all zero: this one).
struct COSERVERINFO {
  uint32_t dwReserved1;
  char16_t* pwszName;
  void* pAuthInfo;
  uint32_t dwReserved2;
};

// One interface asked of CoCreateInstanceEx, with its answer.
struct MULTI_QI {
  const GUID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};

// CoCreateInstance for several interfaces of one object: S_OK when each was
// given, CO_S_NOTALLINTERFACES when some, E_NOINTERFACE when none; the
// class's failure as CoCreateInstance gives it. Only the local machine:
// another gives RPC_S_SERVER_UNAVAILABLE.
HRESULT CoCreateInstanceEx(const GUID& clsid, void* outer, uint32_t context,
                           const COSERVERINFO* server, uint32_t count, MULTI_QI* results);

// Blocks COM hands across an interface; CoTaskMemFree takes null.
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* block);

// A version 4 GUID; E_FAIL when the random source fails.
HRESULT CoCreateGuid(GUID* guid);

}  // namespace platform
