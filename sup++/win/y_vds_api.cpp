/*
 * Connects to the Virtual Disk Service and finds providers, disks and volumes in it. The protected
 * finders first call Initialize, which fills the shared m_service once, and then walk the
 * service's objects with a callback whose true result ends the walk. The _Internal searches call
 * no Initialize themselves, since they work on an enumeration the caller already got from the
 * service. Results come back through smart-pointer out parameters, assigned once a match is known.
 * The text forms at the end serve tracing.
 */
#include "sup++/win/y_vds_api.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>
#include <utility>

#include "platform/utf16_text.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_display.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_vds_api_internal.h"
#include "sup++/win/y_vol_util.h"
#include "sup/core/os_version.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_disk.h"

namespace TQ {

using namespace vds_detail;

namespace {

const YWinUtil::YWinGuid kDynamicProviderId(platform::kVdsDynamicProviderId);
const YWinUtil::YWinGuid kBasicProviderId(platform::kVdsBasicProviderId);

YString Decimal(uint64_t value) { return YString(std::to_string(value)); }

YString Hex(uint64_t value) {
  // The longest text is "0x", 16 digits and the null, 19 characters in all, so 24 are enough for
  // every 64-bit value.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}
}  // namespace

// Value-initialises the two COM structures, so that their pointers are null before the first
// connection attempt.
YVdsApi::YVdsApi() : YBase("YVdsApi", true), m_serverInfo(), m_query() {}

YVdsApi::~YVdsApi() {}

void YVdsApi::Trace(const YString& text) const {
  // Tested first to save the class-name lookup when tracing is off. The text itself has already
  // been built by the caller by then.
  if (!ClassTraceOn(VDS)) return;
  ClassTrace(VDS, YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text);
}

void YVdsApi::TraceAt(uint32_t level, const YString& text) const {
  if (!ClassTraceOn(level)) return;
  ClassTrace(level, YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text);
}

void YVdsApi::Trace(const YString& text, const YError& error) const {
  if (!ClassTraceOn(VDS)) return;
  ClassTrace(VDS, YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text, error);
}

// Unlike Trace, passes the text on without asking ClassTraceOn.
void YVdsApi::TraceCritical(const YString& text) const {
  ClassTrace(CRITICAL, YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text);
}

void YVdsApi::TraceCritical(const YString& text, const YError& error) const {
  ClassTrace(CRITICAL, YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text, error);
}

// Const because callers need the connection from const methods; the state it fills is mutable. The
// version is tested before the lock and before m_initialized, so an unsupported system is refused
// on every call: 0x501 throws, 0x600 goes on.
void YVdsApi::Initialize() const {
  static const char kFunction[] = "TQ::YVdsApi::Initialize";
  if (SvcGetOSVersion() <= 0x501)
    YRaiseInfo(VDS, SVC_NOT_SUPPORTED, YERROR_KIND_STATUS, __LINE__, kFile, kFunction,
               "VDS Is not supported on this operating system");
  // Held for the whole connection, so a second thread waits and then finds m_initialized set,
  // rather than connecting again.
  std::lock_guard<std::mutex> lock(m_initializeMutex);
  if (m_initialized) return;
  // Both structures are filled anew on each attempt, as an earlier failed one may have left its
  // results in them.
  m_serverInfo = platform::COSERVERINFO();
  m_query = platform::MULTI_QI{&platform::IID_IVdsServiceLoader, nullptr, 0};
  Check(platform::CoCreateInstanceEx(platform::CLSID_VdsLoader, nullptr,
                                     platform::CLSCTX_LOCAL_SERVER | platform::CLSCTX_REMOTE_SERVER,
                                     &m_serverInfo, 1, &m_query),
        __LINE__, kFunction);
  // The query's reference becomes the loader's.
  m_loader.Attach(static_cast<platform::IVdsServiceLoader*>(
      static_cast<void*>(std::exchange(m_query.pItf, nullptr))));
  // The activation reports twice: once for the call, checked above, and once for the requested
  // interface, here. The interface's own code is what gets thrown.
  if (m_query.hr < 0) {
    m_loader.Release();
    Fail(m_query.hr, __LINE__, kFunction);
  }
  // The result is kept and not checked at once, so that the loader is released on success and on
  // failure alike. The null name selects the local machine.
  const HRESULT loaded = m_loader->LoadService(nullptr, &m_service);
  m_loader.Release();
  Check(loaded, __LINE__, kFunction);
  // Set last: any throw above leaves it false, which is what lets the next call try again.
  m_initialized = true;
}

void YVdsApi::WaitForAsyncOperations(YComPtr<platform::IVdsAsync>& async,
                                     platform::VDS_ASYNC_OUTPUT* output) const {
  static const char kFunction[] = "TQ::YVdsApi::WaitForAsyncOperations";
  Initialize();
  Trace("Waiting for async operation");
  if (!async) YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, kFunction);
  // Stands in when the caller passes no output record, so that Wait always has somewhere to write.
  platform::VDS_ASYNC_OUTPUT local{};
  HRESULT result = platform::kComOk;
  // Two results are checked: the return value says whether the waiting worked, and result says how
  // the operation itself ended. Testing just the first would take a failed format or clean for a
  // success.
  Check(async->Wait(&result, output ? output : &local), __LINE__, kFunction);
  Check(result, __LINE__, kFunction);
}

// Walks the providers until one has the wanted id. Callers get the software-provider interface,
// and provider is not touched for candidates whose id differs.
void YVdsApi::FindProvider(const YWinUtil::YWinGuid& id,
                           YComPtr<platform::IVdsSwProvider>& provider) const {
  static const char kFunction[] = "TQ::YVdsApi::FindProvider";
  Initialize();
  const YString wanted = YWinUtil::GuidToString(id);
  Trace("Looking for provider of id " + wanted);
  const bool found =
      VisitProviders(m_service.Get(), kFunction,
                     [&](YComPtr<platform::IVdsProvider>& candidate,
                         const platform::VDS_PROVIDER_PROP& properties) {
                       if (!SameGuid(properties.id, id)) {
                         Trace("No match for id " + YWinUtil::GuidToString(properties.id));
                         return false;
                       }
                       // The id already matches here, so a provider that refuses this interface is
                       // an error that ends the search, not a reason to try the next one.
                       Check(candidate.QueryInterface(platform::IID_IVdsSwProvider, provider),
                             __LINE__, kFunction);
                       return true;
                     });
  if (found) return;
  Trace("Failed to find provider of id " + wanted);
  YRaise(SUP_EXC, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
}

void YVdsApi::FindDynamicProvider(YComPtr<platform::IVdsSwProvider>& provider) const {
  FindProvider(kDynamicProviderId, provider);
}

void YVdsApi::FindBasicProvider(YComPtr<platform::IVdsSwProvider>& provider) const {
  FindProvider(kBasicProviderId, provider);
}

namespace {

// Searches the unallocated disks, then the disks of every pack of every
// software provider, with search; (SUP_EXC, 64) when none matches.
template <typename Search>
void SearchDisks(platform::IVdsService* service, const Search& search) {
  // Named after the public finder and not this template, as both overloads of FindDiskInterface
  // report their errors through it.
  static const char kFunction[] = "TQ::YVdsApi::FindDiskInterface";
  YComPtr<IEnumVdsObject> unallocated;
  Check(service->QueryUnallocatedDisks(&unallocated), __LINE__, kFunction);
  // Disks that belong to no pack can't be reached through the packs, so they need this query of
  // their own. A match here also spares the walk over the providers.
  if (search(unallocated)) return;
  // The first callback accepts every provider, so both basic and dynamic disks are searched. The
  // second returns the search's answer, which ends the walk at the first match.
  const bool found = VisitPacks(
      service, kFunction, [](const platform::VDS_PROVIDER_PROP&) { return true; },
      [&](YComPtr<platform::IVdsPack>& pack, const platform::VDS_PACK_PROP&) {
        YComPtr<IEnumVdsObject> disks;
        PackDisks(pack, disks, kFunction);
        return search(disks);
      });
  if (found) return;
  YRaise(SUP_EXC, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
}

}  // namespace

// The callback picks the overload that compares disk numbers; the one below compares VDS ids. The
// walk itself is the same for both.
void YVdsApi::FindDiskInterface(uint32_t diskNumber, YComPtr<platform::IVdsDisk>& disk) const {
  Initialize();
  SearchDisks(m_service.Get(), [&](YComPtr<IEnumVdsObject>& disks) {
    return FindDiskInterface_Internal(disks, diskNumber, disk);
  });
}

void YVdsApi::FindDiskInterface(const YWinUtil::YWinGuid& id,
                                YComPtr<platform::IVdsDisk>& disk) const {
  Initialize();
  SearchDisks(m_service.Get(), [&](YComPtr<IEnumVdsObject>& disks) {
    return FindDiskInterface_Internal(disks, id, disk);
  });
}

YVdsApi::DiskProperties YVdsApi::GetDiskProperties(YComPtr<platform::IVdsDisk>& disk,
                                                   const char* function) const {
  // Owns the strings the service allocated, so the path is copied into the result before this goes
  // out of scope. hasDevicePath is kept apart so that a missing path can be told from an empty
  // one.
  Properties<platform::VDS_DISK_PROP> properties;
  Check(disk->GetProperties(&properties), __LINE__, function);
  return DiskProperties{properties->id, properties->dwDeviceType, properties->dwMediaType,
                        properties->pwszDevicePath != nullptr, Text(properties->pwszDevicePath)};
}

bool YVdsApi::FindDiskInterface_Internal(YComPtr<IEnumVdsObject>& disks, uint32_t diskNumber,
                                         YComPtr<platform::IVdsDisk>& disk) const {
  return SearchDiskEnumeration(disks, disk, [&](const DiskProperties& properties) {
    // Only a disk device with a path has a disk number to compare.
    if (properties.deviceType != platform::FILE_DEVICE_DISK || !properties.hasDevicePath)
      return false;
    uint32_t number = 0;
    const uint32_t status = SvcExtGetDiskIndexByPath(properties.devicePath.c_str(), &number);
    // A failed lookup throws out of the whole search and is not counted as a mismatch, so one disk
    // whose number can't be read hides any match after it.
    if (status != SVC_OK)
      YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFile,
             "TQ::YVdsApi::FindDiskInterface_Internal");
    return number == diskNumber;
  });
}

bool YVdsApi::FindDiskInterface_Internal(YComPtr<IEnumVdsObject>& disks,
                                         const YWinUtil::YWinGuid& id,
                                         YComPtr<platform::IVdsDisk>& disk) const {
  return SearchDiskEnumeration(
      disks, disk, [&](const DiskProperties& properties) { return SameGuid(properties.id, id); });
}

// Both FindDiskInterface_Internal overloads end up here and differ only in the test they pass. The
// candidate is a new pointer in each round, and disk is assigned only after the test has passed.
bool YVdsApi::SearchDiskEnumeration(
    YComPtr<IEnumVdsObject>& disks, YComPtr<platform::IVdsDisk>& disk,
    const std::function<bool(const DiskProperties&)>& matches) const {
  static const char kFunction[] = "TQ::YVdsApi::FindDiskInterface_Internal";
  YComPtr<platform::IUnknown> object;
  while (NextObject(disks, object, kFunction)) {
    YComPtr<platform::IVdsDisk> candidate;
    Check(object.QueryInterface(platform::IID_IVdsDisk, candidate), __LINE__, kFunction);
    if (matches(GetDiskProperties(candidate, kFunction))) {
      disk = candidate;
      return true;
    }
  }
  return false;
}

// Goes on from the enumeration's current position and does not rewind it, so an enumeration that
// has been searched once can't simply be searched again for another id.
bool YVdsApi::FindVolumeInterface_Internal(YComPtr<IEnumVdsObject>& volumes,
                                           const YWinUtil::YWinGuid& id,
                                           YComPtr<platform::IVdsVolume>& volume) const {
  static const char kFunction[] = "TQ::YVdsApi::FindVolumeInterface_Internal";
  const YString wanted = YWinUtil::GuidToString(id);
  YComPtr<platform::IUnknown> object;
  for (;;) {
    uint32_t fetched = 0;
    const HRESULT next = volumes->Next(1, &object, &fetched);
    if (next != platform::kComOk || fetched != 1) {
      Trace("No volume id match for volume " + wanted);
      // kComFalse is the normal end of the enumeration and gives false. Anything else that gets
      // here is an error.
      if (next == platform::kComFalse) return false;
      // kComOk with fetched 0 breaks the promise of Next, and throwing a success code would
      // mislead, so kComFail is thrown in its place. A failing code is thrown as it is.
      Fail(next == platform::kComOk ? platform::kComFail : next, __LINE__, kFunction);
    }
    YComPtr<platform::IVdsVolume> candidate;
    Check(object.QueryInterface(platform::IID_IVdsVolume, candidate), __LINE__, kFunction);
    // Declared inside the loop, so each volume's properties are dropped before the next volume is
    // read.
    Properties<platform::VDS_VOLUME_PROP> properties;
    Check(candidate->GetProperties(&properties), __LINE__, kFunction);
    if (SameGuid(properties->id, id)) {
      Trace("Found a volume id match " + wanted + " " + YWinUtil::GuidToString(properties->id));
      volume = candidate;
      return true;
    }
  }
}

// Compares volumes and not path texts: both names are first turned into the unique volume name, so
// a drive letter and a mount folder of the same volume match.
bool YVdsApi::FindVolumeInterface_Internal(YComPtr<IEnumVdsObject>& volumes, const YString& path,
                                           YComPtr<platform::IVdsVolume>& volume) const {
  static const char kFunction[] = "TQ::YVdsApi::FindVolumeInterface_Internal";
  return VisitNamedVolumes(
      volumes, kFunction, [&](const YString& text) { Trace(text); },
      [&](YComPtr<platform::IVdsVolume>& candidate, const platform::VDS_VOLUME_PROP&,
          const YString& name) {
        Trace("Checking for volume interface match " + name + " " + path);
        YString volumeGuidPath, wantedGuidPath;
        try {
          // Both sides get their ending from AppendPathSep, so a separator present on just one of
          // them can't make equal volumes differ.
          volumeGuidPath = YUtil::AppendPathSep(YVolUtil::GetUniqueVolumeNameForPath(name), "\\");
          wantedGuidPath = YUtil::AppendPathSep(YVolUtil::GetUniqueVolumeNameForPath(path), "\\");
        } catch (const YError& error) {
          TraceCritical("Failed to compare volume " + name + " ", error);
          // Rethrown after the trace, so a name that can't be resolved ends the search even if a
          // later volume would match.
          throw;
        }
        if (Utf8cmp(volumeGuidPath.c_str(), wantedGuidPath.c_str()) == 0) {
          volume = candidate;
          return true;
        }
        Trace("No volume interface match " + wantedGuidPath + " " + volumeGuidPath);
        return false;
      });
}

YString YVdsApi::TraceText(const YVolumePlex::_tagEXTENT_INFO& extent) {
  const uint64_t size = extent.size;
  // Offsets are in hex, where alignment is easy to see: 1048576 appears as 0x100000.
  return "disk index: " + Decimal(extent.diskIndex) + " type: " + Decimal(extent.type) +
         " offset: " + Hex(extent.offset) + " size: " + YUtil::ConvertToDisplaySize(size);
}

YString YVdsApi::TraceText(const YDisk::_tagPART_INFO& partition) {
  return "index: " + Decimal(partition.index) + " offset: " + Hex(partition.offset) +
         " length: " + Hex(partition.length);
}

YString YVdsApi::TraceText(const platform::PARTITION_INFORMATION_EX& entry) {
  return "style: " + Decimal(entry.PartitionStyle) + " offset: " + Hex(entry.StartingOffset) +
         " length: " + Hex(entry.PartitionLength) + " number: " + Decimal(entry.PartitionNumber);
}

YString YVdsApi::TraceText(const GUID& guid) { return YWinUtil::GuidToString(guid); }

YString YVdsApi::TraceText(const YDisk& disk) { return disk.GetMessageLogString(); }

YString YVdsApi::TraceText(const YVolume& volume) {
  const YString label = volume.GetLabel();
  // The GUID path follows in both cases, so volumes with the same label or none can still be told
  // apart in a trace.
  return (label.empty() ? YString("NO LABEL") : label) + " " + volume.GetGuidPath();
}

}  // namespace TQ
