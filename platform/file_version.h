// Version resources of executables and libraries: a PE file's version
// block and the 52-byte fixed record at its root. Files that are no PE
// image, or carry no version resource, have none
// (ERROR_RESOURCE_TYPE_NOT_FOUND). Results are Win32 error codes; safe
// from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The fixed version record (VS_FIXEDFILEINFO).
struct FixedFileInfo {
  uint32_t dwSignature;  // 0xFEEF04BD
  uint32_t dwStrucVersion;
  uint32_t dwFileVersionMS;
  uint32_t dwFileVersionLS;
  uint32_t dwProductVersionMS;
  uint32_t dwProductVersionLS;
  uint32_t dwFileFlagsMask;
  uint32_t dwFileFlags;
  uint32_t dwFileOS;
  uint32_t dwFileType;
  uint32_t dwFileSubtype;
  uint32_t dwFileDateMS;
  uint32_t dwFileDateLS;
};
static_assert(sizeof(FixedFileInfo) == 52, "the fixed version record is 52 bytes");
const uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// *size: the bytes of the file's version block.
uint32_t GetFileVersionInfoSize(const std::string& path, uint32_t* size);
// Copies the version block (at most size bytes) into data.
uint32_t GetFileVersionInfo(const std::string& path, uint32_t size, void* data);
// The fixed record at the root of a version block; false when the block
// has none.
bool QueryFixedFileInfo(const void* block, uint32_t size, const FixedFileInfo** info);

}  // namespace platform
