// What the mount manager changed of the links that machine.ini and the
// volume table give: drive letters of machine.ini that were deleted, and
// volume GUID links that were deleted or given anew. Kept in the file
// "links" of the machine root; the volume table and path translation read
// it, so a changed link resolves at once in this process (and in another
// as platform/volume_files.h says). Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Whether machine.ini's letter (any case) was deleted.
bool LetterWithdrawn(char letter);
// Deletes (withdrawn) or gives back machine.ini's letter.
uint32_t SetLetterWithdrawn(char letter, bool withdrawn);
// The GUID link of a volume (by its key) when it was changed: "{...}" of a
// new link, "" when deleted. False when it is the one the table made.
bool ChangedGuidLink(const std::string& key, std::string* guid);
// Gives the volume the GUID link ("" deletes it). ERROR_SUCCESS or the
// Win32 error of the write (the file stays as it was).
uint32_t SetGuidLink(const std::string& key, const std::string& guid);

}  // namespace platform
