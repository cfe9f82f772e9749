// A folder for what only the system may read (restored SAM and SECURITY
// hives): its access list names SYSTEM and the Administrators alone, with
// nothing inherited from the folder above, and on the host it is open to
// its owner only.
#pragma once

#include "sup++/text/y_string.h"

// Creates the folder (its parent must exist). TQ::YError (CRITICAL, the
// status or Win32 error) when it cannot be made or secured; a folder that
// exists already is refused (62), since its access is not ours to trust.
void CreatePrivateFolder(const TQ::YString& path);
