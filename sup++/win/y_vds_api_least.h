// Least form of the Virtual Disk Service wrapper held by the process-global
// object: the volume queries fail as with no service to ask (VDS, 105), so
// plexes come from the volume's disk extents; the volume type is that of a
// simple volume.
#pragma once

#include <cstdint>
#include <vector>

#include "sup++/core/y_base.h"
#include "sup++/core/y_raise.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_volume_plex.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

class YVdsApi : public YBase {
 public:
  YVdsApi() : YBase("YVdsApi", true) {}
  ~YVdsApi() override {}

  YVdsApi(const YVdsApi&) = delete;
  YVdsApi& operator=(const YVdsApi&) = delete;

  uint32_t GetVolumeFlags(const YString&) { Unavailable("TQ::YVdsApi::GetVolumeFlags"); }
  void Mount(const YString&) { Unavailable("TQ::YVdsApi::Mount"); }
  YString GetVolumeDeviceName(const YString&) { Unavailable("TQ::YVdsApi::GetVolumeDeviceName"); }
  void GetVolumePlexes(const YString&, std::vector<YVolumePlex>&) {
    Unavailable("TQ::YVdsApi::GetVolumePlexes");
  }
  uint32_t GetVolumeType(const YString&) { return 10; }  // VDS_VT_SIMPLE

 private:
  [[noreturn]] static void Unavailable(const char* function) {
    YRaise(VDS, SVC_NOT_SUPPORTED, 0, __LINE__, "sup++\\win\\YVdsApi", function);
  }
};

}  // namespace TQ
