/*
 * Keeps a table from class id to factory and creates objects by calling the factory found there.
 * The table is shared by all threads under one mutex, which is held for the lookup and released
 * before the factory runs. CoCreateInstanceEx goes through CoCreateInstance once for each
 * interface asked for.
 */
#include "platform/com.h"

#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {
namespace {

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

std::mutex g_mutex;
// Built on first use, so a class can be registered from another file's static initializer.
std::map<GUID, ComClassFactory, GuidLess>& Classes() {
  static std::map<GUID, ComClassFactory, GuidLess> classes;
  return classes;
}

}  // namespace

HRESULT CoInitializeEx(void*, uint32_t) { return kComOk; }

void CoUninitialize() {}

void RegisterComClass(const GUID& clsid, ComClassFactory factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (factory)
    Classes()[clsid] = std::move(factory);
  else
    Classes().erase(clsid);
}

HRESULT CoCreateInstance(const GUID& clsid, void*, uint32_t, const GUID& iid, void** object) {
  if (!object) return kComInvalidArgument;
  *object = nullptr;
  // The factory is copied out and called without the lock: it may itself create or register
  // classes, and it stays valid if the class is removed meanwhile.
  ComClassFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = Classes().find(clsid);
    if (found == Classes().end()) return kComClassNotRegistered;
    factory = found->second;
  }
  HRESULT result = factory(iid, object);
  if (result < 0) *object = nullptr;
  return result;
}

HRESULT CoCreateInstanceEx(const GUID& clsid, void* outer, uint32_t context,
                           const COSERVERINFO* server, uint32_t count, MULTI_QI* results) {
  if (count == 0 || !results) return kComInvalidArgument;
  if (server && server->pwszName && server->pwszName[0]) return kComServerUnavailable;
  // Every entry gets a defined answer first, because the loop below can return before it reaches
  // them all.
  for (uint32_t i = 0; i < count; ++i) {
    results[i].pItf = nullptr;
    results[i].hr = kComNoInterface;
  }
  uint32_t given = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!results[i].pIID) return kComInvalidArgument;
    void* object = nullptr;
    HRESULT result = CoCreateInstance(clsid, outer, context, *results[i].pIID, &object);
    if (result == kComClassNotRegistered) return result;
    results[i].hr = result;
    // The pointer arrives as void*, so the factory must store the address of the object's IUnknown
    // part.
    results[i].pItf = static_cast<IUnknown*>(object);
    if (result >= 0) ++given;
  }
  if (given == count) return kComOk;
  return given ? kComNotAllInterfaces : kComNoInterface;
}

// A size of 0 still gets a block, so null means only that memory ran out.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(void* block) { std::free(block); }

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return kComInvalidArgument;
  uint8_t bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return kComFail;
  // Data3 lies in bytes 6 and 7, low byte first, so its high nibble is in byte 7: 0xAB becomes
  // 0x4B.
  bytes[7] = uint8_t((bytes[7] & 0x0F) | 0x40);  // version 4 (Data3's high nibble)
  bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::memcpy(guid, bytes, sizeof bytes);
  return kComOk;
}

}  // namespace platform
