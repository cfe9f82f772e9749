// Helpers of the Virtual Disk Service client's files: one error convention
// for HRESULTs, enumeration steps and property records whose strings are
// freed.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "platform/com.h"
#include "platform/utf16_text.h"
#include "platform/vds.h"
#include "sup++/core/y_raise.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_com_ptr.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace vds_detail {

constexpr char kFile[] = "sup++\\win\\YVdsApi";

using platform::HRESULT;
using platform::IEnumVdsObject;

[[noreturn]] inline void Fail(HRESULT result, uint32_t line, const char* function) {
  YRaise(CRITICAL, static_cast<uint32_t>(result), YERROR_KIND_COM, line, kFile, function);
}

inline void Check(HRESULT result, uint32_t line, const char* function) {
  if (result < 0) Fail(result, line, function);
}

// The next object of an enumeration into object; false at its end. Any
// answer but S_OK and S_FALSE throws.
inline bool NextObject(YComPtr<IEnumVdsObject>& objects, YComPtr<platform::IUnknown>& object,
                       const char* function) {
  uint32_t fetched = 0;
  const HRESULT result = objects->Next(1, &object, &fetched);
  if (result == platform::kComOk && fetched == 1) return true;
  if (result == platform::kComFalse) return false;
  Fail(result == platform::kComOk ? platform::kComFail : result, __LINE__, function);
}

// Walks an enumeration, each object as Interface, until visit answers true
// (then true). Every failing call throws for function.
template <typename Interface>
bool VisitObjects(YComPtr<IEnumVdsObject>& objects, const GUID& iid, const char* function,
                  const std::function<bool(YComPtr<Interface>&)>& visit) {
  YComPtr<platform::IUnknown> object;
  while (NextObject(objects, object, function)) {
    YComPtr<Interface> typed;
    Check(object.QueryInterface(iid, typed), __LINE__, function);
    if (visit(typed)) return true;
  }
  return false;
}

inline bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline YString Text(const char16_t* wide) {
  std::string text;
  if (wide) platform::Utf16ToUtf8Text(wide, &text);
  return YString(std::move(text));
}

inline void FreeStrings(platform::VDS_PROVIDER_PROP& properties) {
  platform::CoTaskMemFree(properties.pwszName);
  platform::CoTaskMemFree(properties.pwszVersion);
}

inline void FreeStrings(platform::VDS_PACK_PROP& properties) {
  platform::CoTaskMemFree(properties.pwszName);
}

inline void FreeStrings(platform::VDS_DISK_PROP& properties) {
  platform::CoTaskMemFree(properties.pwszDiskAddress);
  platform::CoTaskMemFree(properties.pwszName);
  platform::CoTaskMemFree(properties.pwszFriendlyName);
  platform::CoTaskMemFree(properties.pwszAdaptorName);
  platform::CoTaskMemFree(properties.pwszDevicePath);
}

inline void FreeStrings(platform::VDS_VOLUME_PROP& properties) {
  platform::CoTaskMemFree(properties.pwszName);
}

// A property record whose strings are freed when it goes.
template <typename Record>
struct Properties {
  Record record{};
  ~Properties() { FreeStrings(record); }
  Record* operator&() { return &record; }
  const Record* operator->() const { return &record; }
};

// Walks the software providers, each with its properties, until visit
// answers true (then true). Every failing call throws for function.
inline bool VisitProviders(platform::IVdsService* service, const char* function,
                           const std::function<bool(YComPtr<platform::IVdsProvider>&,
                                                    const platform::VDS_PROVIDER_PROP&)>& visit) {
  YComPtr<IEnumVdsObject> providers;
  Check(service->QueryProviders(platform::VDS_QUERY_SOFTWARE_PROVIDERS, &providers), __LINE__,
        function);
  YComPtr<platform::IUnknown> object;
  while (NextObject(providers, object, function)) {
    YComPtr<platform::IVdsProvider> provider;
    Check(object.QueryInterface(platform::IID_IVdsProvider, provider), __LINE__, function);
    Properties<platform::VDS_PROVIDER_PROP> properties;
    Check(provider->GetProperties(&properties), __LINE__, function);
    if (visit(provider, properties.record)) return true;
  }
  return false;
}

// Walks the packs of a software provider, each with its properties, until
// visit answers true (then true). Every failing call throws for function.
inline bool VisitProviderPacks(YComPtr<platform::IVdsSwProvider>& provider, const char* function,
                               const std::function<bool(YComPtr<platform::IVdsPack>&,
                                                        const platform::VDS_PACK_PROP&)>& visit) {
  YComPtr<IEnumVdsObject> packs;
  Check(provider->QueryPacks(&packs), __LINE__, function);
  return VisitObjects<platform::IVdsPack>(
      packs, platform::IID_IVdsPack, function, [&](YComPtr<platform::IVdsPack>& pack) {
        Properties<platform::VDS_PACK_PROP> properties;
        Check(pack->GetProperties(&properties), __LINE__, function);
        return visit(pack, properties.record);
      });
}

// Walks the packs of the software providers that usesProvider accepts, in
// provider and pack order, each with its properties, until visit answers
// true (then true). Every failing call throws for function.
inline bool VisitPacks(platform::IVdsService* service, const char* function,
                       const std::function<bool(const platform::VDS_PROVIDER_PROP&)>& usesProvider,
                       const std::function<bool(YComPtr<platform::IVdsPack>&,
                                                const platform::VDS_PACK_PROP&)>& visit) {
  return VisitProviders(service, function,
                        [&](YComPtr<platform::IVdsProvider>& provider,
                            const platform::VDS_PROVIDER_PROP& properties) {
                          if (!usesProvider(properties)) return false;
                          YComPtr<platform::IVdsSwProvider> software;
                          Check(provider.QueryInterface(platform::IID_IVdsSwProvider, software),
                                __LINE__, function);
                          return VisitProviderPacks(software, function, visit);
                        });
}

// Walks an enumeration of volumes, each with its properties and name, until
// visit answers true (then true). Shadow copies (traced by name, when they
// have one) and volumes without a name are passed over. Every failing call
// throws for function.
inline bool VisitNamedVolumes(
    YComPtr<IEnumVdsObject>& volumes, const char* function,
    const std::function<void(const YString&)>& trace,
    const std::function<bool(YComPtr<platform::IVdsVolume>&, const platform::VDS_VOLUME_PROP&,
                             const YString&)>& visit) {
  YComPtr<platform::IUnknown> object;
  while (NextObject(volumes, object, function)) {
    YComPtr<platform::IVdsVolume> volume;
    Check(object.QueryInterface(platform::IID_IVdsVolume, volume), __LINE__, function);
    Properties<platform::VDS_VOLUME_PROP> properties;
    Check(volume->GetProperties(&properties), __LINE__, function);
    const YString name = Text(properties->pwszName);
    if (properties->ulFlags & platform::VDS_VF_SHADOW_COPY) {
      if (properties->pwszName) trace("Skipping shadow copy volume" + name);
      continue;
    }
    if (!properties->pwszName) continue;
    if (visit(volume, properties.record, name)) return true;
  }
  return false;
}

// The disks of a pack (its provider asked first, as the service expects).
inline void PackDisks(YComPtr<platform::IVdsPack>& pack, YComPtr<IEnumVdsObject>& disks,
                      const char* function) {
  YComPtr<platform::IVdsProvider> owner;
  Check(pack->GetProvider(&owner), __LINE__, function);
  Check(pack->QueryDisks(&disks), __LINE__, function);
}

}  // namespace vds_detail
}  // namespace TQ
