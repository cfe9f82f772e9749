#include "sup++/win/y_vol_util_least.h"

#include <string>

#include "platform/types.h"
#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YVolUtil {

YString GetUniqueVolumeNameForPath(const YString& path) {
  // The host path names the drive in every form: its Windows form begins
  // with the letter of the drive whose directory holds it.
  std::string host;
  uint32_t error = platform::ToHostPath(path.c_str(), &host);
  std::string volume;
  if (error == ERROR_SUCCESS &&
      !platform::VolumeGuidPath(platform::ToWindowsPath(host)[0], &volume))
    error = ERROR_PATH_NOT_FOUND;
  if (error != ERROR_SUCCESS) {
    Msg(CRITICAL, "Failed to get unique volume name for path %s", path.c_str());
    YRaise(CRITICAL, error, YERROR_KIND_WIN32, __LINE__, "sup++\\win\\YVolUtil",
           "TQ::YVolUtil::GetUniqueVolumeNameForPath");
  }
  return YString(std::move(volume));
}

}  // namespace YVolUtil
}  // namespace TQ
