/*
 * Finds the version resource of a PE file and gives out its size, its bytes or the fixed record
 * inside it. ReadImage loads the whole file, then FindVersionBlock follows the headers, the
 * section table and the three-level resource tree to a file offset, checking each range with Has
 * before reading it. The size query and the copy both load and parse the file anew.
 * QueryFixedFileInfo works on the copied block alone.
 */
#include "platform/file_version.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/host_error.h"
#include "platform/types.h"
#include "platform/win_path.h"

namespace platform {
namespace {

const uint32_t kResourceDirectory = 2;  // data directory index
const uint32_t kVersionType = 16;       // RT_VERSION
const uint32_t kSubdirectory = 0x80000000;
const size_t kLargestImage = size_t(256) << 20;

// Bounds-checked little-endian reads of the image.
struct Image {
  std::vector<uint8_t> bytes;
  // Compares length with what is left after offset, since offset + length could wrap. U16 and U32
  // do no check of their own, so callers must ask here first.
  bool Has(size_t offset, size_t length) const {
    return offset <= bytes.size() && length <= bytes.size() - offset;
  }
  uint32_t U16(size_t offset) const { return uint32_t(bytes[offset]) | bytes[offset + 1] << 8; }
  uint32_t U32(size_t offset) const { return U16(offset) | U16(offset + 2) << 16; }
};

struct Section {
  uint32_t address, span, rawOffset;
};

// Maps an address in the loaded image to a place in the file: with address 0x1000 and rawOffset
// 0x400, rva 0x1234 gives 0x634. The result may lie past the end of the file, so callers check it
// with Has.
bool RvaToOffset(const std::vector<Section>& sections, uint32_t rva, size_t* offset) {
  for (const Section& s : sections) {
    if (rva >= s.address && rva - s.address < s.span) {
      *offset = size_t(s.rawOffset) + (rva - s.address);
      return true;
    }
  }
  return false;
}

// The directory entry of a resource directory at dir: the one with the id,
// or the first when id is 0. Its offset field, or false.
bool Entry(const Image& image, size_t root, size_t dir, uint32_t id, uint32_t* target) {
  if (!image.Has(root + dir, 16)) return false;
  // Both counts make up one run of 8-byte entries behind the 16-byte header; entry 2, for example,
  // starts at root + dir + 32.
  const uint32_t named = image.U16(root + dir + 12);
  const uint32_t ids = image.U16(root + dir + 14);
  for (uint32_t i = 0; i < named + ids; ++i) {
    const size_t entry = root + dir + 16 + size_t(i) * 8;
    if (!image.Has(entry, 8)) return false;
    if (id == 0 || image.U32(entry) == id) {
      *target = image.U32(entry + 4);
      return true;
    }
  }
  return false;
}

// Finds the version block of a PE image: its file offset and size.
uint32_t FindVersionBlock(const Image& image, size_t* offset, uint32_t* size) {
  const uint32_t none = ERROR_RESOURCE_TYPE_NOT_FOUND;
  if (!image.Has(0, 64) || image.bytes[0] != 'M' || image.bytes[1] != 'Z') return none;
  const size_t pe = image.U32(0x3C);
  if (!image.Has(pe, 24) || std::memcmp(&image.bytes[pe], "PE\0\0", 4) != 0) return none;
  const uint32_t sectionCount = image.U16(pe + 6);
  const uint32_t optionalSize = image.U16(pe + 20);
  const size_t optional = pe + 24;
  if (!image.Has(optional, optionalSize) || optionalSize < 2) return none;
  const uint32_t magic = image.U16(optional);
  // The two header layouts put the directory count at different places, so the resource entry lies
  // at 108 + 4 + 16 = 128 or 92 + 4 + 16 = 112. Another magic gives 0 and ends the search.
  const size_t countAt = magic == 0x20B ? 108 : magic == 0x10B ? 92 : 0;
  if (countAt == 0 || optionalSize < countAt + 4) return none;
  const uint32_t directories = image.U32(optional + countAt);
  const size_t resourceAt = countAt + 4 + kResourceDirectory * 8;
  if (directories <= kResourceDirectory || optionalSize < resourceAt + 8) return none;
  const uint32_t resourceRva = image.U32(optional + resourceAt);
  if (resourceRva == 0) return none;

  std::vector<Section> sections;
  const size_t table = optional + optionalSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const size_t s = table + size_t(i) * 40;
    if (!image.Has(s, 40)) return none;
    const uint32_t virtualSize = image.U32(s + 8), raw = image.U32(s + 16);
    // The larger size is the span, so an address in either the loaded or the stored extent of the
    // section is found.
    sections.push_back(
        {image.U32(s + 12), virtualSize > raw ? virtualSize : raw, image.U32(s + 20)});
  }
  size_t root = 0;
  if (!RvaToOffset(sections, resourceRva, &root)) return none;

  // Type, then name, then language: the first name and language serve.
  uint32_t next = 0;
  // Offsets in the tree count from root, and the top bit marks a subdirectory. The first two
  // levels must have it set and the third clear; it is masked off before the next step.
  if (!Entry(image, root, 0, kVersionType, &next) || !(next & kSubdirectory)) return none;
  if (!Entry(image, root, next & ~kSubdirectory, 0, &next) || !(next & kSubdirectory)) return none;
  if (!Entry(image, root, next & ~kSubdirectory, 0, &next) || (next & kSubdirectory)) return none;
  if (!image.Has(root + next, 16)) return none;
  // Unlike the tree's offsets, the leaf holds an image address, so it goes through the section
  // table again.
  if (!RvaToOffset(sections, image.U32(root + next), offset)) return none;
  *size = image.U32(root + next + 4);
  if (*size == 0 || !image.Has(*offset, *size)) return none;
  return ERROR_SUCCESS;
}

uint32_t ReadImage(const std::string& path, Image* image) {
  std::string host;
  uint32_t error = ToHostPath(path, &host);
  if (error != ERROR_SUCCESS) return error;
  struct stat st;
  if (stat(host.c_str(), &st) != 0)
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  std::ifstream in(host, std::ios::binary | std::ios::ate);
  if (!in) return ERROR_ACCESS_DENIED;
  // The stream was opened at its end, so its position is the file length, which is checked before
  // memory is taken for the bytes.
  const std::streamoff length = in.tellg();
  if (length < 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  // Larger files are no image this agent looks into.
  if (size_t(length) > kLargestImage) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  image->bytes.resize(size_t(length));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(image->bytes.data()), length)) return ERROR_READ_FAULT;
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t GetFileVersionInfoSize(const std::string& path, uint32_t* size) {
  *size = 0;
  Image image;
  uint32_t error = ReadImage(path, &image);
  size_t offset = 0;
  if (error == ERROR_SUCCESS) error = FindVersionBlock(image, &offset, size);
  return error;
}

uint32_t GetFileVersionInfo(const std::string& path, uint32_t size, void* data) {
  Image image;
  uint32_t error = ReadImage(path, &image);
  size_t offset = 0;
  uint32_t blockSize = 0;
  if (error == ERROR_SUCCESS) error = FindVersionBlock(image, &offset, &blockSize);
  if (error != ERROR_SUCCESS) return error;
  // A short buffer gets the front of the block and still reports success; in a longer one the rest
  // stays as it was.
  std::memcpy(data, &image.bytes[offset], blockSize < size ? blockSize : size);
  return ERROR_SUCCESS;
}

bool QueryFixedFileInfo(const void* block, uint32_t size, const FixedFileInfo** info) {
  // VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO"
  // in UTF-16 with its NUL, padding to 4 bytes, then the fixed record.
  static const char16_t kKey[] = u"VS_VERSION_INFO";
  // 6 bytes of header and 32 of key make 38, rounded up to 40, so the block must hold at least 40
  // + 52 = 92 bytes.
  const size_t valueAt = (6 + sizeof kKey + 3) & ~size_t(3);
  const uint8_t* bytes = static_cast<const uint8_t*>(block);
  if (!block || size < valueAt + sizeof(FixedFileInfo)) return false;
  const uint32_t valueLength = uint32_t(bytes[2]) | bytes[3] << 8;
  if (valueLength < sizeof(FixedFileInfo) || std::memcmp(bytes + 6, kKey, sizeof kKey) != 0)
    return false;
  // No copy is made: *info points into block and is good only as long as block is.
  const FixedFileInfo* fixed = reinterpret_cast<const FixedFileInfo*>(bytes + valueAt);
  if (fixed->dwSignature != kFixedFileInfoSignature) return false;
  *info = fixed;
  return true;
}

}  // namespace platform
