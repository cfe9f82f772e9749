// Where the rules of an install script may reach. Scripts come from
// outside (a server, a package), so every path a rule changes must lie in
// the run's target folder, and every file it reads there or in the
// installation media.
#pragma once

#include "sup++/text/y_string.h"

namespace YINS {

// Throws TQ::YError (CRITICAL, 36, "Refusing <path>: <reason>" attached)
// unless path lies at or below target, or below media when media is not
// empty. Paths are Windows paths as the path confinement reads them:
// absolute, "\" separated, no "." or ".." components.
void ConfineInstallPath(const TQ::YString& path, const TQ::YString& target,
                        const TQ::YString& media);

}  // namespace YINS
