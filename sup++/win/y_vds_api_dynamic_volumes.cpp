// Dynamic volumes through the Virtual Disk Service: re-creating a source
// volume in the dynamic pack of the restore, and making a boot volume's new
// extents active in their disks' MBR tables.
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/util_display.h"
#include "sup++/win/y_drive_layout.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_vds_api_internal.h"
#include "sup++/win/y_volume.h"
#include "sup/core/status.h"

namespace TQ {

using namespace vds_detail;

namespace {

YString Decimal(uint64_t value) { return YString(std::to_string(value)); }

YString Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Stripe and RAID-5 volumes take the service's usual stripe.
constexpr uint32_t kStripeSize = 65536;

// A plex's extent count; a plex that has none answers 0.
uint32_t ExtentCount(const YVolumePlex& plex) {
  // The count raises an error for a plex without extents. Turning that into 0 lets
  // CreateAndFormatDynamicVolume trace the case and raise its own SVC_BAD_ARGUMENT.
  try {
    return plex.GetExtentCount();
  } catch (const YError&) {
    return 0;
  }
}

}  // namespace

// Turns each extent of the source volume into an input disk on the mapped destination, has the
// service create the volume, sets its flags, formats it and returns its new id. In restoreMap the
// first disk of a pair is the source and the second its destination; every disk the volume touches
// must be mapped, or SVC_NOT_FOUND is raised before anything is created.
YWinUtil::YWinGuid YVdsApi::CreateAndFormatDynamicVolume(
    const YWinUtil::YWinGuid& /*packId*/, const YVolume& source,
    const std::list<std::pair<YDisk, YDisk>>& restoreMap) const {
  static const char kFunction[] = "TQ::YVdsApi::CreateAndFormatDynamicVolume";
  Initialize();
  // The restored pack is the first online one; the id names nothing else.
  YComPtr<platform::IVdsPack> pack;
  FindDynamicPackInterface(pack);
  YHeapPtr<platform::VDS_INPUT_DISK> inputs("Vds: Vds format parameter block");
  // Pairs each source extent with the id of the disk that receives it. It grows in step with
  // inputs, one entry for one.
  std::vector<std::pair<YVolumePlex::_tagEXTENT_INFO, YWinUtil::YWinGuid>> placed;
  // Holds the extents each destination disk had before the creation, but under the index of the
  // source disk, since that is what the extents in placed carry.
  std::map<uint32_t, std::vector<YVolumePlex::_tagEXTENT_INFO>> prior;

  const uint32_t plexCount = source.GetPlexCount();
  if (plexCount == 0) {
    TraceCritical("Volume contains no plexes");
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  }
  Trace("Processing volume with " + Decimal(plexCount) + " plexes");
  // All plexes go into one flat list: a mirror of two plexes with one extent each gives two input
  // disks.
  for (uint32_t p = 0; p < plexCount; ++p) {
    const YVolumePlex plex = source.GetPlex(p);
    const uint32_t extentCount = ExtentCount(plex);
    if (extentCount == 0) {
      TraceCritical("Plex has no extents");
      YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
    }
    Trace("Processing plex with " + Decimal(extentCount) + " extents");
    for (uint32_t e = 0; e < extentCount; ++e) {
      const YVolumePlex::_tagEXTENT_INFO extent = plex.GetExtent(e);
      const YDisk* destination = nullptr;
      // The extent names its disk by index, which is compared with the source side of each pair;
      // the first pair that fits is taken.
      for (const std::pair<YDisk, YDisk>& mapped : restoreMap)
        if (mapped.first.GetIndex() == extent.diskIndex) {
          destination = &mapped.second;
          break;
        }
      if (!destination) {
        TraceCritical("Failed to find mapped destination for volume format");
        YRaise(CRITICAL, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
      }
      YComPtr<platform::IVdsDisk> disk;
      FindDiskInterface(destination->GetIndex(), disk);
      Properties<platform::VDS_DISK_PROP> properties;
      Check(disk->GetProperties(&properties), __LINE__, kFunction);
      // Read before the volume exists, so that the new extents stand out.
      std::vector<YVolumePlex::_tagEXTENT_INFO> current;
      GetVolumePlexExtentList(disk, current);
      // A second extent on the same source disk replaces the entry with a reading of the same
      // state, as no volume has been created yet.
      prior[extent.diskIndex] = current;
      Trace("Adding input disk " + TraceText(properties->id) + " of extent size " +
            YUtil::ConvertToDisplaySize(extent.size) + " original offset " + Hex(extent.offset));
      platform::VDS_INPUT_DISK input{};
      input.diskId = properties->id;
      // An input disk carries a size but no offset. The service chooses the place itself, which is
      // why the new extent has to be searched for when a boot volume is marked active.
      input.ullSize = extent.size;
      input.memberIdx = 0;
      // Appends the raw structure to the buffer, which thereby becomes the contiguous array
      // CreateVolume reads.
      inputs.CopyAndGrow(&input, sizeof input);
      placed.emplace_back(extent, YWinUtil::YWinGuid(properties->id));
    }
  }

  const uint32_t type = source.GetVolumeType();
  // The source's own stripe size is not consulted. Types without striping, such as a simple or
  // mirrored volume, pass 0.
  const uint32_t stripe =
      type == platform::VDS_VT_STRIPE || type == platform::VDS_VT_PARITY ? kStripeSize : 0;
  // Also the number of structures in inputs, because both grow once per extent; an entry added to
  // only one of them would make CreateVolume read a wrong number of disks.
  const int32_t count = static_cast<int32_t>(placed.size());
  Trace("Creating volume with " + Decimal(placed.size()) + " extents");
  YComPtr<platform::IVdsAsync> async;
  Check(pack->CreateVolume(type, static_cast<const platform::VDS_INPUT_DISK*>(inputs.GetVoidPtr()),
                           count, stripe, &async),
        __LINE__, kFunction);
  platform::VDS_ASYNC_OUTPUT output{};
  // The output holds the new volume only once the operation has ended.
  WaitForAsyncOperations(async, &output);
  // The output's reference is ours: released once both interfaces are held.
  YComPtr<platform::IUnknown> created;
  created.Attach(output.cv.pVolumeUnk);
  // An operation that succeeds but delivers no volume is treated as a failure.
  if (!created) Fail(platform::kComFail, __LINE__, kFunction);
  YComPtr<platform::IVdsVolumeMF> formatter;
  YComPtr<platform::IVdsVolume> volume;
  Check(created.QueryInterface(platform::IID_IVdsVolumeMF, formatter), __LINE__, kFunction);
  Check(created.QueryInterface(platform::IID_IVdsVolume, volume), __LINE__, kFunction);
  created.Release();

  const bool boot = source.IsBoot(), system = source.IsSystem();
  if (boot || system) {
    Trace(boot && system ? "Source volume is flagged as boot/system, setting installable state flag"
          : boot         ? "Source volume is flagged as boot, setting installable state flag"
                         : "Source volume is flagged as system, setting installable state flag");
    // The second argument, 0, keeps the flag from being reverted when the volume's interface is
    // released.
    Check(volume->SetFlags(platform::VDS_VF_INSTALLABLE, 0), __LINE__, kFunction);
    // A volume that is only a system volume gets the flag above but no active partition.
    if (boot) {
      Trace("Marking disk extent as active");
      // Each extent is handled on its own disk, so both disks of a mirrored boot volume get an
      // active partition. The lookup in prior finds an entry for every extent, as the two were
      // filled together.
      for (const auto& extent : placed)
        MarkMbrDynamicDiskExtentAsActive(extent.second, extent.first,
                                         prior[extent.first.diskIndex]);
    }
  }
  // Always a quick format, done after the flag and the active partition are set.
  FormatVolume(formatter, source, true);
  Properties<platform::VDS_VOLUME_PROP> properties;
  Check(volume->GetProperties(&properties), __LINE__, kFunction);
  Trace("New dynamic volume created with id " + TraceText(properties->id));
  return YWinUtil::YWinGuid(properties->id);
}

// Finds the extent the new volume took by comparing the disk's extents now with those in prior,
// then marks the partition starting there as active. It must run after the volume is created, and
// prior must have been read before that; otherwise nothing stands out as new and SVC_NOT_FOUND is
// raised.
void YVdsApi::MarkMbrDynamicDiskExtentAsActive(
    const YWinUtil::YWinGuid& diskId, const YVolumePlex::_tagEXTENT_INFO& extent,
    const std::vector<YVolumePlex::_tagEXTENT_INFO>& prior) const {
  static const char kFunction[] = "TQ::YVdsApi::MarkMbrDynamicDiskExtentAsActive";
  Initialize();
  TraceAt(DR_TRACE, "Marking dynamic mbr disk as active " + TraceText(diskId));
  YComPtr<platform::IVdsDisk> disk;
  FindDiskInterface(diskId, disk);
  const DiskProperties properties = GetDiskProperties(disk, kFunction);
  YDriveLayout layout;
  layout.GetDriveLayout(properties.devicePath);
  // The active mark belongs to the MBR table, so a GPT disk is left unchanged and this is not an
  // error.
  if (layout.IsGpt()) {
    TraceCritical("Not marking gpt disk as active");
    return;
  }
  Trace("Looking for partition matching extent " + TraceText(extent));
  std::vector<YVolumePlex::_tagEXTENT_INFO> current;
  GetVolumePlexExtentList(disk, current);
  for (const YVolumePlex::_tagEXTENT_INFO& e : current) Trace("Current extent " + TraceText(e));
  for (const YVolumePlex::_tagEXTENT_INFO& e : prior) Trace("Original extent " + TraceText(e));

  // The new extent is the first data extent no earlier data extent matches:
  // free space it now fills was free before, not another volume's.
  bool found = false;
  uint64_t offset = 0;
  for (const YVolumePlex::_tagEXTENT_INFO& e : current) {
    // Say prior held data at 0x100000 of size 0x6400000 and free space from 0x6500000. If data now
    // also lies at 0x6500000, the first extent matches and the second does not, so offset becomes
    // 0x6500000. Comparing with the free entry too could hide the new extent if it filled that
    // space exactly.
    if (e.type != platform::VDS_DET_DATA) continue;
    bool matched = false;
    for (const YVolumePlex::_tagEXTENT_INFO& old : prior) {
      if (old.type != platform::VDS_DET_DATA) continue;
      if (old.offset == e.offset && old.size == e.size) {
        Trace("Current extent matches original extent " + TraceText(e) + " " + TraceText(old));
        matched = true;
        break;
      }
      Trace("Current extent does not match original extent " + TraceText(e) + " " + TraceText(old));
    }
    if (matched) continue;
    Trace("No match for extent " + TraceText(e) + " must be new, marking as active");
    offset = e.offset;
    found = true;
    break;
  }
  if (!found) {
    TraceCritical("Failed to find newly create dextent for active bit");
    YRaise(CRITICAL, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  }
  for (uint32_t i = 0; i < layout.GetPartitionCount(); ++i) {
    const platform::PARTITION_INFORMATION_EX entry = layout.GetPartitionEntry(i);
    // The extent comes from the service and the entry from the drive's own table; the start offset
    // is what links them, and it must agree exactly.
    if (entry.StartingOffset != offset) continue;
    Trace("Marking partition as active " + TraceText(entry));
    layout.MarkPartitionAsActive(offset);
    // MarkPartitionAsActive alters only the layout in memory; this writes it to the disk.
    layout.SetDriveLayout(properties.devicePath);
    return;
  }
  // Reached when no table entry starts at the new extent. Nothing has been written to the disk's
  // table at this point.
  TraceCritical("Failed to match extent to partition for active bit");
  YRaise(CRITICAL, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
}

}  // namespace TQ
