// The device controls a file handle serves: FSCTL_GET_REPARSE_POINT (the
// entry's reparse data, ERROR_NOT_A_REPARSE_POINT without),
// FSCTL_SET_COMPRESSION and FSCTL_SET_SPARSE (the attribute bits). Others
// give ERROR_INVALID_FUNCTION.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// As HandleObject::Control, for the host descriptor fd; mountedVolume is
// the GUID of the volume when the handle is a folder mount point opened
// as such, else empty.
bool FileControl(int fd, const std::string& mountedVolume, uint32_t code, const void* in,
                 uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned);

}  // namespace platform
