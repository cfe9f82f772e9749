// Least forms of the Virtual Disk Service members whose work comes later:
// the volume queries fail as with no service to ask (VDS, 105), so plexes
// come from the volume's disk extents, and the volume type is that of a
// simple volume; the machine lists no disks, so it has no EFI system
// partition to mount.
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_vds_api.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace {

const char kFile[] = "sup++\\win\\YVdsApi";

[[noreturn]] void Unavailable(const char* function) {
  YRaise(VDS, SVC_NOT_SUPPORTED, YERROR_KIND_STATUS, __LINE__, kFile, function);
}

}  // namespace

uint32_t YVdsApi::GetVolumeFlags(const YString&) { Unavailable("TQ::YVdsApi::GetVolumeFlags"); }

void YVdsApi::Mount(const YString&) { Unavailable("TQ::YVdsApi::Mount"); }

YString YVdsApi::GetVolumeDeviceName(const YString&) {
  Unavailable("TQ::YVdsApi::GetVolumeDeviceName");
}

void YVdsApi::GetVolumePlexes(const YString&, std::vector<YVolumePlex>&) {
  Unavailable("TQ::YVdsApi::GetVolumePlexes");
}

uint32_t YVdsApi::GetVolumeType(const YString&) { return platform::VDS_VT_SIMPLE; }

bool YVdsApi::FindEFIPartition(YDisk&, YDisk::_tagPART_INFO&) const { return false; }

YString YVdsApi::MountEFIPartition(bool) const {
  YRaiseInfo(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile,
             "TQ::YVdsApi::MountEFIPartition", "No EFI System partition found");
}

void YVdsApi::UnmountEFIPartition(const YString& drive) const {
  static const char kFunction[] = "TQ::YVdsApi::UnmountEFIPartition";
  if (drive.empty())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
  YRaiseInfo(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile, kFunction,
             "No EFI system partition found");
}

}  // namespace TQ
