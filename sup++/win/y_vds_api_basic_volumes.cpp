// Basic volumes through the Virtual Disk Service: finding the volume of a
// partition by its place on the disk, formatting it like a source volume,
// dismounting a disk's volumes, and a volume's plexes with their extents.
#include <cstdio>
#include <string>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_vds_api_internal.h"
#include "sup++/win/y_volume.h"
#include "sup/core/status.h"

namespace TQ {

using namespace vds_detail;

namespace {

// Writes a value as 0x and lower-case digits without leading zeros, so 1048576 comes out as
// 0x100000. The longest result, 0x with 16 digits and the terminator, takes 19 of the 24
// characters.
YString Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// Visits the volumes of the disk's pack and, for each, its plexes, until one plex sits exactly
// where the partition should be. The volume parameter is set only on a match; when nothing matches
// the method raises SVC_NOT_FOUND, so a normal return means a volume was found.
void YVdsApi::FindBasicVolumeInterface(const YDisk& disk, uint64_t offset, uint64_t length,
                                       YComPtr<platform::IVdsVolume>& volume) const {
  static const char kFunction[] = "TQ::YVdsApi::FindBasicVolumeInterface";
  // Where CreatePartition placed a partition made from the same record.
  const uint64_t start = AdjustForAlignment(disk.GetSectorSize(), offset);
  // The reserve is worked out from the aligned start, not from the recorded offset, so these two
  // adjustments must stay in this order and agree with CreatePartition.
  const uint64_t size = AdjustForReservedSpace(disk, start, length);
  Initialize();
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(disk.GetIndex(), vdsDisk);
  YComPtr<platform::IVdsPack> pack;
  Check(vdsDisk->GetPack(&pack), __LINE__, kFunction);
  YComPtr<IEnumVdsObject> volumes;
  Check(pack->QueryVolumes(&volumes), __LINE__, kFunction);
  // Answers true only when start and size both agree to the byte. A plex at the right offset but
  // one sector longer is rejected.
  const auto matches = [&](YComPtr<platform::IVdsVolumePlex>& plex) {
    std::vector<YVolumePlex::_tagEXTENT_INFO> extents;
    GetVolumePlexExtentList(plex, extents);
    // Spanned and striped plexes are never a partition's volume.
    if (extents.size() != 1) return false;
    if (extents[0].offset == start && extents[0].size == size) return true;
    // Both traces are written whichever value differed, so one of the pairs may show two equal
    // numbers.
    Trace("Failed to match single plex at offset: " + Hex(extents[0].offset) +
          " with partition at offset " + Hex(start));
    Trace("Failed to match single plex at length: " + Hex(extents[0].size) +
          " with partition length " + Hex(size));
    return false;
  };
  // The answer of the inner visit decides the outer one: true from a plex ends the search with
  // this candidate, false moves on to the next volume.
  const bool found = VisitObjects<platform::IVdsVolume>(
      volumes, platform::IID_IVdsVolume, kFunction, [&](YComPtr<platform::IVdsVolume>& candidate) {
        YComPtr<IEnumVdsObject> plexes;
        Check(candidate->QueryPlexes(&plexes), __LINE__, kFunction);
        if (!VisitObjects<platform::IVdsVolumePlex>(plexes, platform::IID_IVdsVolumePlex, kFunction,
                                                    matches))
          return false;
        volume = candidate;
        return true;
      });
  if (found) return;
  YRaise(CRITICAL, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
}

// Hands over the offset and length just as recorded; the other overload makes the adjustments.
void YVdsApi::FindBasicVolumeInterface(const YDisk& disk, const YDisk::_tagPART_INFO& partition,
                                       YComPtr<platform::IVdsVolume>& volume) const {
  FindBasicVolumeInterface(disk, partition.offset, partition.length, volume);
}

// Formats the volume that lies on the partition, taking the format settings from the source volume
// through FormatVolume, and returns the id of the volume on the target disk, not that of the
// source.
YWinUtil::YWinGuid YVdsApi::FormatBasicVolume(const YDisk& disk,
                                              const YDisk::_tagPART_INFO& partition,
                                              const YVolume& source, bool quick) const {
  static const char kFunction[] = "TQ::YVdsApi::FormatBasicVolume";
  Initialize();
  YComPtr<platform::IVdsVolume> volume;
  FindBasicVolumeInterface(disk, partition, volume);
  YComPtr<platform::IVdsVolumeMF> formatter;
  // Formatting belongs to a second interface of the same volume object, so it is asked of the
  // volume just found.
  Check(volume.QueryInterface(platform::IID_IVdsVolumeMF, formatter), __LINE__, kFunction);
  FormatVolume(formatter, source, quick);
  Properties<platform::VDS_VOLUME_PROP> properties;
  Check(volume->GetProperties(&properties), __LINE__, kFunction);
  return YWinUtil::YWinGuid(properties->id);
}

// Goes through the disk's extents and dismounts, by force, each basic volume found at a data
// extent. The first dismount that fails ends the loop with its error; volumes handled before it
// stay dismounted.
void YVdsApi::DismountAllDiskVolumes(const YDisk& disk) const {
  static const char kFunction[] = "TQ::YVdsApi::DismountAllDiskVolumes";
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(disk.GetIndex(), vdsDisk);
  std::vector<YVolumePlex::_tagEXTENT_INFO> extents;
  GetVolumePlexExtentList(vdsDisk, extents);
  for (const YVolumePlex::_tagEXTENT_INFO& extent : extents) {
    // Free space and other extents that hold no data are passed over before a volume is looked
    // for.
    if (extent.type != platform::VDS_DET_DATA) continue;
    YComPtr<platform::IVdsVolume> volume;
    try {
      FindBasicVolumeInterface(disk, extent.offset, extent.size, volume);
    } catch (const YError&) {
      continue;  // no basic volume lies there
    }
    Properties<platform::VDS_VOLUME_PROP> properties;
    Check(volume->GetProperties(&properties), __LINE__, kFunction);
    YComPtr<platform::IVdsVolumeMF> formatter;
    Check(volume.QueryInterface(platform::IID_IVdsVolumeMF, formatter), __LINE__, kFunction);
    const YString name = Text(properties->pwszName);
    Trace("Dismounting volume " + name);
    // Not for good: the volume can be mounted again.
    const HRESULT result = formatter->Dismount(1, 0);
    // The result is tested by hand instead of through Check so that the volume's name reaches the
    // trace: Fail raises, the handler traces, and the same error goes on to the caller.
    if (result < 0) {
      try {
        Fail(result, __LINE__, kFunction);
      } catch (const YError& error) {
        TraceCritical("Failed to dismount volume " + name + " ", error);
        throw;
      }
    }
  }
  Trace("All volumes for disk " + TraceText(disk) + " successfully dismounted");
}

// Adds one record per plex to the end of the caller's vector, which is not emptied first, so the
// count traced at the end includes records it already held.
void YVdsApi::GetVolumePlexes(const YString& path, std::vector<YVolumePlex>& plexes) {
  static const char kFunction[] = "TQ::YVdsApi::GetVolumePlexes";
  Initialize();
  Trace("Getting volume plexes for volume " + path);
  YComPtr<platform::IVdsVolume> volume;
  FindVolumeInterface(path, volume);
  YComPtr<IEnumVdsObject> enumeration;
  Check(volume->QueryPlexes(&enumeration), __LINE__, kFunction);
  VisitObjects<platform::IVdsVolumePlex>(
      enumeration, platform::IID_IVdsVolumePlex, kFunction,
      [&](YComPtr<platform::IVdsVolumePlex>& plex) {
        platform::VDS_VOLUME_PLEX_PROP properties{};
        Check(plex->GetProperties(&properties), __LINE__, kFunction);
        // The record starts with size and stripe only. Its extents are added before it goes into
        // the vector.
        YVolumePlex record(YVolumePlex::_tagPLEX_INFO{properties.ullSize, properties.ulStripeSize});
        AddVolumePlexExtentList(plex, record);
        plexes.push_back(record);
        // False keeps the visit going; true would end it at the first plex and lose the second
        // half of a mirror.
        return false;
      });
  Trace("Found " + YString(std::to_string(plexes.size())) + " plexes");
}

}  // namespace TQ
