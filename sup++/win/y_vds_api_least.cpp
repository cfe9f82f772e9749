// Least form of the Virtual Disk Service member whose work comes later:
// the plex query fails as with no service to ask (VDS, 105), so plexes
// come from the volume's disk extents.
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_vds_api.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

void YVdsApi::GetVolumePlexes(const YString&, std::vector<YVolumePlex>&) {
  YRaise(VDS, SVC_NOT_SUPPORTED, YERROR_KIND_STATUS, __LINE__, "sup++\\win\\YVdsApi",
         "TQ::YVdsApi::GetVolumePlexes");
}

}  // namespace TQ
