// The layout of a message catalogue file: a 1548-byte header with up to 32
// language entries, then per language a static and a loadable offset table
// and text area. Little-endian; offsets are from the start of the file. An
// offset-table entry is a text's offset in its area, 0 for no message.
// Shared by the library's reader and the catalogue build tool.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  MSG_FILE_LANGUAGES = 32,
  MSG_FILE_LOADABLE_BIT = 0x8000,  // in the index: read from the file on demand
  MSG_FILE_INDEX_MASK = 0x7FFF,
};

struct _tagMSGLANG {
  uint32_t present;     // non-zero when the entry is used
  char code[4];         // "eng", matched without regard to case
  uint32_t staticArea;  // file offset of the static text area
  uint32_t staticSize;  // its size in bytes
  uint32_t loadableArea;
  uint32_t loadableSize;  // not read by the library
  uint32_t staticTable;   // file offset of staticCount u32 entries
  uint32_t loadableTable;
};
static_assert(sizeof(_tagMSGLANG) == 32, "language entry is 32 bytes");
static_assert(offsetof(_tagMSGLANG, staticArea) == 8, "static area at 8");
static_assert(offsetof(_tagMSGLANG, loadableArea) == 16, "loadable area at 16");
static_assert(offsetof(_tagMSGLANG, staticTable) == 24, "static table at 24");
static_assert(offsetof(_tagMSGLANG, loadableTable) == 28, "loadable table at 28");

struct _tagMSGHDR {
  char banner[512];  // free text, not read by the library
  uint32_t staticCount;
  uint32_t loadableCount;
  uint32_t reserved;
  _tagMSGLANG language[MSG_FILE_LANGUAGES];
};
static_assert(sizeof(_tagMSGHDR) == 1548, "catalogue header is 1548 bytes");
static_assert(offsetof(_tagMSGHDR, staticCount) == 512, "static count at 512");
static_assert(offsetof(_tagMSGHDR, loadableCount) == 516, "loadable count at 516");
static_assert(offsetof(_tagMSGHDR, language) == 524, "language entries at 524");
