// The names a pack may store: relative names that stay below the folder
// they are extracted into.
#pragma once

namespace sup {

// False for an empty name, one that begins with "\" or "/", holds a ":"
// (a drive or a named stream) or has a ".." component ("\" or "/"
// separating).
bool PackNameIsConfined(const char* name);

}  // namespace sup
