#include "ins/install_confinement.h"

#include "ins/install_error.h"
#include "sup++/file/path_confinement.h"
#include "sup++/util/path_util.h"
#include "sup/core/status.h"

namespace YINS {

void ConfineInstallPath(const TQ::YString& path, const TQ::YString& target,
                        const TQ::YString& media) {
  TQ::YPathConfinement confinement;
  confinement.AddRoot(target);
  const char* why = confinement.Check(path);
  if (!why) return;
  // The media may lie on the host's own root (a package unpacked there),
  // which the confinement refuses as a place to change: a read needs only
  // the component rules and a lexical containment.
  if (!media.empty() && !TQ::YPathConfinement::CheckComponents(path) &&
      !TQ::YPathConfinement::CheckComponents(media) && TQ::YUtil::IsPathWithinPath(path, media))
    return;
  RaiseInstallError(CRITICAL, SVC_BAD_ARGUMENT, __LINE__, "YINS::ConfineInstallPath",
                    "Refusing " + path + ": " + why);
}

}  // namespace YINS
