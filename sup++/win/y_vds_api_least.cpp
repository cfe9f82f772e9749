// Least forms of the Virtual Disk Service members whose work comes later:
// the volume queries fail as with no service to ask (VDS, 105), so plexes
// come from the volume's disk extents, and the volume type is that of a
// simple volume.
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

}  // namespace TQ
