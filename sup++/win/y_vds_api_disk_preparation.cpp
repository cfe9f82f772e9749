// Preparing a whole disk and laying out its partitions: cleaning, a basic
// pack, the partition style, one partition at a time, partition types and
// attributes, and the disk's signature.
#include <cstdio>
#include <cstring>
#include <string>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_drive_layout.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_vds_api_internal.h"
#include "sup/core/status.h"

namespace TQ {

using namespace vds_detail;

namespace {

// The cast makes the code a negative HRESULT, as failures are. CreatePartition casts it back to
// unsigned to compare it with the code an error carries.
constexpr HRESULT kAlignmentFailure = HRESULT(0x80042554);

YString Decimal(uint64_t value) { return YString(std::to_string(value)); }

YString Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

YString Flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Removes the disk's partitioning through the service and returns only when the work has ended.
void YVdsApi::CleanDisk(const YDisk& disk) const {
  static const char kFunction[] = "TQ::YVdsApi::CleanDisk";
  Trace("Cleaning disk " + TraceText(disk));
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(disk.GetIndex(), vdsDisk);
  YComPtr<platform::IVdsAdvancedDisk> advanced;
  Check(vdsDisk.QueryInterface(platform::IID_IVdsAdvancedDisk, advanced), __LINE__, kFunction);
  YComPtr<platform::IVdsAsync> async;
  // The arguments ask for a forced clean that also takes OEM partitions, but not for a full clean,
  // which would overwrite the whole disk.
  Check(advanced->Clean(1, 1, 0, &async), __LINE__, kFunction);
  // Clean only starts the operation. Without this wait the next step could meet a disk still being
  // cleaned, and a late failure would go unnoticed. A clean yields no output, hence the null.
  WaitForAsyncOperations(async, nullptr);
}

// Sees to it that the disk belongs to a basic pack. A disk already in one is left as it is, a disk
// in a dynamic pack is refused with SVC_BAD_ARGUMENT, and a disk without a pack gets a new one of
// its own.
void YVdsApi::InitializeBasicDisk(const YDisk& disk) const {
  static const char kFunction[] = "TQ::YVdsApi::InitializeBasicDisk";
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(disk.GetIndex(), vdsDisk);
  YComPtr<platform::IVdsPack> pack;
  // Compared directly instead of through Check because having no pack is an expected state here.
  // Any result other than kComOk leads on to the creation of a pack.
  if (vdsDisk->GetPack(&pack) == platform::kComOk) {
    YComPtr<platform::IVdsProvider> provider;
    Check(pack->GetProvider(&provider), __LINE__, kFunction);
    Properties<platform::VDS_PROVIDER_PROP> properties;
    Check(provider->GetProperties(&properties), __LINE__, kFunction);
    // The pack does not say itself whether it is dynamic; the flags of the provider that owns it
    // do.
    if (properties->ulFlags & platform::VDS_PF_DYNAMIC)
      YRaise(SUP_EXC, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
    return;
  }
  YComPtr<platform::IVdsSwProvider> basic;
  FindBasicProvider(basic);
  Trace("Attempting to create a basic pack");
  YComPtr<platform::IVdsPack> created;
  const HRESULT made = basic->CreatePack(&created);
  if (made < 0)
    YRaise(VDS, static_cast<uint32_t>(made), YERROR_KIND_COM, __LINE__, kFile, kFunction);
  // Without the disk's id there is nothing to add.
  const DiskProperties properties = GetDiskProperties(vdsDisk, kFunction);
  Trace("Adding basic disk to basic pack");
  Trace("  Of id: " + TraceText(properties.id));
  Trace("  Gpt flag: " + Flag(disk.IsGpt()));
  Trace("  Mbr flag: " + Flag(disk.IsMbr()));
  // A disk recorded RAW joins as MBR: SetDiskStyle converts it afterwards.
  const uint32_t style = disk.GetPartitionStyle() == platform::PARTITION_STYLE_RAW
                             ? platform::PARTITION_STYLE_MBR
                             : disk.GetPartitionStyle();
  // The new pack is empty until this call. The last argument says that the disk is not added as a
  // hot spare.
  Check(created->AddDisk(properties.id, GetVdsPartitionStyle(style), 0), __LINE__, kFunction);
  Trace("Successfully initialized basic disk " + TraceText(disk));
}

// The style comes in the numbering of the drive layout, where GPT is 1, while the service counts
// GPT as 2, so it must pass through GetVdsPartitionStyle.
void YVdsApi::SetDiskStyle(const YDisk& disk, uint32_t style) const {
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(disk.GetIndex(), vdsDisk);
  Trace("Setting disk style " + Decimal(style));
  // Not examined: the disk was just initialised and may have the style already.
  vdsDisk->ConvertStyle(GetVdsPartitionStyle(style));
}

// Creates one partition from its record in three steps: fill the parameters for its style, adjust
// offset and length to the target disk, then start the creation and wait for it.
// FindBasicVolumeInterface later finds the volume by repeating the same adjustments, so a change
// to them here must be made there too.
void YVdsApi::CreatePartition(const YDisk& disk, const YDisk::_tagPART_INFO& partition) const {
  static const char kFunction[] = "TQ::YVdsApi::CreatePartition";
  Trace("Looking for disk interface for disk " + TraceText(disk));
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(disk.GetIndex(), vdsDisk);
  Trace("Querying for advanced disk interface");
  YComPtr<platform::IVdsAdvancedDisk> advanced;
  Check(vdsDisk.QueryInterface(platform::IID_IVdsAdvancedDisk, advanced), __LINE__, kFunction);

  platform::CREATE_PARTITION_PARAMETERS parameters;
  // The MBR and GPT parts share storage, and only one of them is filled below; clearing the whole
  // structure leaves no stray bytes in the rest.
  std::memset(&parameters, 0, sizeof parameters);
  // The style is taken from the partition's record, not from the disk, and decides which part of
  // the parameters is filled.
  parameters.style = GetVdsPartitionStyle(partition.style);
  if (parameters.style == platform::VDS_PST_MBR) {
    Trace("Creating MBR partition of type " + Hex(partition.mbr.type));
    Trace("  Boot indicator " + Decimal(partition.mbr.bootIndicator));
    parameters.MbrPartInfo.partitionType = partition.mbr.type;
    // Any nonzero indicator in the record becomes true.
    parameters.MbrPartInfo.bootIndicator = partition.mbr.bootIndicator != 0;
  } else {
    // The recorded name may fill all 36 characters with no terminator, so it is copied to a local
    // array that can be ended before Text reads it.
    char16_t name[36] = {};
    std::memcpy(name, partition.gpt.name, sizeof name);
    name[35] = 0;  // the field keeps its terminator: a full-length name loses its last character
    Trace("Creating GPT partition of type " + TraceText(partition.gpt.type));
    Trace("  Id " + TraceText(partition.gpt.id));
    Trace("  Attributes " + Hex(partition.gpt.attributes));
    Trace("  Name " + Text(name));
    parameters.GptPartInfo.partitionType = partition.gpt.type;
    // The recorded id is passed on, so the new partition keeps its identifier instead of getting a
    // fresh one.
    parameters.GptPartInfo.partitionId = partition.gpt.id;
    parameters.GptPartInfo.attributes = partition.gpt.attributes;
    std::memcpy(parameters.GptPartInfo.name, name, sizeof name);
  }
  // Offset first, then length: the reserved space is worked out from the adjusted offset.
  const uint64_t offset = AdjustForAlignment(disk.GetSectorSize(), partition.offset);
  const uint64_t length = AdjustForReservedSpace(disk, offset, partition.length);
  Trace("Restoring partition " + TraceText(partition) + " to disk " + TraceText(disk) +
        " with adjusted offset of " + Decimal(offset) + " length of " + Decimal(length));
  // The block covers both the request and the wait, since the service may refuse the alignment at
  // once or report it only when the operation ends.
  try {
    YComPtr<platform::IVdsCreatePartitionEx> create;
    Check(vdsDisk.QueryInterface(platform::IID_IVdsCreatePartitionEx, create), __LINE__, kFunction);
    TraceCritical("Aligning with sector size of " + Decimal(disk.GetSectorSize()));
    YComPtr<platform::IVdsAsync> async;
    // The disk's sector size goes along as the alignment, and the offset was adjusted to that same
    // size above.
    Check(create->CreatePartitionEx(offset, length, disk.GetSectorSize(), &parameters, &async),
          __LINE__, kFunction);
    WaitForAsyncOperations(async, nullptr);
  } catch (const YError& error) {
    // An alignment failure only gets an extra trace; this and every other error is passed on by
    // the throw that follows.
    if (error.GetOriginalCcode() == static_cast<uint32_t>(kAlignmentFailure))
      TraceCritical("Failed to align partition to physical sector size of: " +
                    Decimal(disk.GetSectorSize()));
    throw;
  }
  Trace("Successfully created partition " + TraceText(partition) + " to disk " + TraceText(disk));
}

// The offset reaches the service unadjusted, unlike in CreatePartition, so the caller must give
// the place where the partition really starts on this disk.
void YVdsApi::ChangeGptPartitionAttributes(const YDisk& disk, uint64_t offset,
                                           uint64_t attributes) const {
  static const char kFunction[] = "TQ::YVdsApi::ChangeGptPartitionAttributes";
  Trace("Looking for disk interface for disk " + TraceText(disk));
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(disk.GetIndex(), vdsDisk);
  Trace("Attempting to change partition attributes of partition on disk " + TraceText(disk) +
        " at offset " + Decimal(offset) + " to " + Decimal(attributes));
  Trace("Querying for advanced disk interface");
  YComPtr<platform::IVdsAdvancedDisk> advanced;
  Check(vdsDisk.QueryInterface(platform::IID_IVdsAdvancedDisk, advanced), __LINE__, kFunction);
  platform::CHANGE_ATTRIBUTES_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  // The style tells the service which part of the shared storage to read, so it has to go with the
  // GptPartInfo field set next.
  parameters.style = platform::VDS_PST_GPT;
  parameters.GptPartInfo.attributes = attributes;
  Check(advanced->ChangeAttributes(offset, &parameters), __LINE__, kFunction);
  Trace("Partition attributes change successful");
}

// Fills the GPT form of the request and leaves the call to ChangePartitionType. It passes its own
// name along so that an error is reported under the method the caller used.
void YVdsApi::ChangeGptPartitionType(const YDisk& disk, uint64_t offset, const GUID& type) const {
  platform::CHANGE_PARTITION_TYPE_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  parameters.style = platform::VDS_PST_GPT;
  parameters.GptPartInfo.partitionType = type;
  ChangePartitionType(disk, offset, parameters, TraceText(type),
                      "TQ::YVdsApi::ChangeGptPartitionType");
}

// The MBR counterpart, with a one-byte type. The trace shows it in decimal, so type 0x27 appears
// here as 39, while CreatePartition traces it as 0x27.
void YVdsApi::ChangeMbrPartitionType(const YDisk& disk, uint64_t offset,
                                     const unsigned char& type) const {
  platform::CHANGE_PARTITION_TYPE_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  parameters.style = platform::VDS_PST_MBR;
  parameters.MbrPartInfo.partitionType = type;
  ChangePartitionType(disk, offset, parameters, Decimal(type),
                      "TQ::YVdsApi::ChangeMbrPartitionType");
}

// Shared end of the GPT and MBR variants. The parameters must already carry their style; typeText
// serves only the trace, and function only the error report.
void YVdsApi::ChangePartitionType(const YDisk& disk, uint64_t offset,
                                  const platform::CHANGE_PARTITION_TYPE_PARAMETERS& parameters,
                                  const YString& typeText, const char* function) const {
  Trace("Attempting to change partition type of partition on disk " + TraceText(disk) +
        " at offset " + Decimal(offset) + " to type " + typeText);
  YComPtr<platform::IVdsAdvancedDisk2> advanced = GetIVdsAdvancedDisk2Ptr(disk);
  // The 1 forces the change. As with the attributes, the offset is used as given.
  Check(advanced->ChangePartitionType(offset, 1, &parameters), __LINE__, function);
  Trace("Partition type change successful");
}

// Gives the target disk the identity of the source: the MBR signature or the GPT disk identifier.
// The service only supplies the device path; the change itself is made by reading the drive
// layout, altering it in memory and writing it back.
void YVdsApi::SetDiskSignature(const YDisk& target, const YDisk& source) const {
  static const char kFunction[] = "TQ::YVdsApi::SetDiskSignature";
  if (source.IsMbr()) Trace("Setting disk mbr signature " + Hex(source.GetMbrSignature()));
  if (source.IsGpt())
    Trace("Setting disk gpt disk identifier " + TraceText(source.GetGptDiskIdentifier()));
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(target.GetIndex(), vdsDisk);
  const YString devicePath = GetDiskProperties(vdsDisk, kFunction).devicePath;
  YDriveLayout layout;
  layout.GetDriveLayout(devicePath);
  // The target must already have the source's partition style. An MBR source and a GPT target, for
  // example, end here, before anything is written.
  if ((source.IsMbr() && !layout.IsMbr()) || (source.IsGpt() && !layout.IsGpt()))
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  if (source.IsMbr())
    layout.SetMbrDiskSignature(source.GetMbrSignature());
  else
    layout.SetGptDiskIdentifier(source.GetGptDiskIdentifier());
  // Until this call the new identity exists only in memory.
  layout.SetDriveLayout(devicePath);
}

// Common way from a disk record to the interface that changes partition types.
YComPtr<platform::IVdsAdvancedDisk2> YVdsApi::GetIVdsAdvancedDisk2Ptr(const YDisk& disk) const {
  Trace("Looking for disk interface for disk " + TraceText(disk));
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(disk.GetIndex(), vdsDisk);
  Trace("Querying for advanced disk interface 2");
  YComPtr<platform::IVdsAdvancedDisk2> advanced;
  Check(vdsDisk.QueryInterface(platform::IID_IVdsAdvancedDisk2, advanced), __LINE__,
        "TQ::YVdsApi::GetIVdsAdvancedDisk2Ptr");
  // The returned pointer holds its own reference to the disk object, so it stays usable after the
  // local vdsDisk is released.
  return advanced;
}

// Looks the disk up by number and returns the service's id for it, which is a different thing from
// the disk's MBR signature or GPT identifier.
YWinUtil::YWinGuid YVdsApi::GetDiskId(uint32_t diskNumber) const {
  YComPtr<platform::IVdsDisk> vdsDisk;
  FindDiskInterface(diskNumber, vdsDisk);
  return GetDiskProperties(vdsDisk, "TQ::YVdsApi::GetDiskId").id;
}

}  // namespace TQ
