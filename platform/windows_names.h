// The names Windows refuses for a file or folder it makes: the stand-in
// refuses them as well (ERROR_INVALID_NAME), so nothing is ever written
// under a name a Windows program could not open again.
#pragma once

#include <string>

namespace platform {

// Whether one path component may name a new file or folder. False for the
// empty name; the device names CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9
// in any case, alone or with an extension ("nul.txt", "COM1 .log"); a name
// holding a control character (1-31) or one of < > : " / \ | ? *; and a
// name that ends in a dot or a space. A colon is refused in every
// component: the stand-in opens no named stream through a path (streams
// arrive as backup streams), so a colon could only make a host name that
// Windows cannot have.
bool IsCreatableName(const std::string& name);

}  // namespace platform
