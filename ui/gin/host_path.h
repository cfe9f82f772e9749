// Paths between the installer's Windows forms and the host's, for what
// Qt opens (pictures, the licence, the log) and what its folder dialog
// answers.
#pragma once

#include <QString>

#include "sup++/text/y_string.h"

// The host form of a Windows path; the path itself when it has none.
QString HostPath(const TQ::YString& windowsPath);
// The Windows form of a host path.
TQ::YString WindowsPath(const QString& hostPath);
