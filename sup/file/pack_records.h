// The records of a pack file, little-endian, each beginning with the same
// 8-byte head: a pack header, then per file a file header and its data
// records (raw lengths adding up to the file's length), then one trailer
// whose signature covers the key and every byte after the pack header up
// to and including the trailer's head.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  PACK_MAGIC_HEADER = 0x0AAAFFEE,
  PACK_MAGIC_FILE = 0x0123131F,
  PACK_MAGIC_DATA = 0x1FAFF1DB,
  PACK_MAGIC_TRAILER = 0xFFEE0AAA,

  PACK_CHUNK_SIZE = 1048576,       // raw length of a data record at most
  PACK_MAX_NAME_SIZE = 4096,       // stored name with its NUL, at most
  PACK_WORKSPACE_SIZE = 2097152,   // "Sup: Decompression workspace"
  PACK_DATA_BUFFER_SIZE = 2097192  // "Sup: Pack data header " while adding
};

struct _tagPACK_HEAD {
  uint32_t magic;
  uint32_t length;  // of the whole record, head included
};
static_assert(sizeof(_tagPACK_HEAD) == 8, "record head is 8 bytes");
static_assert(offsetof(_tagPACK_HEAD, length) == 4, "record length at 4");

struct _tagPACK_HEADER {
  _tagPACK_HEAD head;  // PACK_MAGIC_HEADER, 12
  uint32_t version;    // 1; readers ignore it
};
static_assert(sizeof(_tagPACK_HEADER) == 12, "pack header is 12 bytes");

// Followed by the stored name, UTF-8 and NUL-terminated. The record length
// counts the name as it was given, before one leading ".\" was dropped.
#pragma pack(push, 1)
struct _tagPACK_FILE_HEADER {
  _tagPACK_HEAD head;  // PACK_MAGIC_FILE
  uint32_t attributes;
  uint64_t length;
};
#pragma pack(pop)
static_assert(sizeof(_tagPACK_FILE_HEADER) == 20, "file header body starts the name at 20");
static_assert(offsetof(_tagPACK_FILE_HEADER, attributes) == 8, "attributes at 8");
static_assert(offsetof(_tagPACK_FILE_HEADER, length) == 12, "file length at 12");

// Followed by storedLength bytes: one compressed block when compressed is
// 1, the raw bytes when it is 0.
struct _tagPACK_DATA {
  _tagPACK_HEAD head;  // PACK_MAGIC_DATA, 20 + storedLength
  uint32_t compressed;
  uint32_t storedLength;
  uint32_t rawLength;
};
static_assert(sizeof(_tagPACK_DATA) == 20, "data record's bytes start at 20");
static_assert(offsetof(_tagPACK_DATA, compressed) == 8, "compressed flag at 8");
static_assert(offsetof(_tagPACK_DATA, storedLength) == 12, "stored length at 12");
static_assert(offsetof(_tagPACK_DATA, rawLength) == 16, "raw length at 16");

#pragma pack(push, 1)
struct _tagPACK_TRAILER {
  _tagPACK_HEAD head;        // PACK_MAGIC_TRAILER, 53
  uint32_t signatureLength;  // 41
  char signature[41];        // SHA-1 hex text and its NUL
};
#pragma pack(pop)
static_assert(sizeof(_tagPACK_TRAILER) == 53, "trailer is 53 bytes");
static_assert(offsetof(_tagPACK_TRAILER, signatureLength) == 8, "signature length at 8");
static_assert(offsetof(_tagPACK_TRAILER, signature) == 12, "signature at 12");
