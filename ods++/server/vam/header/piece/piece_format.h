// The piece stream shared by the volume agent and the transfer client: the
// 76-byte piece header, one record per piece body, the type, flag, data and
// stream type values, and the file metadata header in its two layouts.
// Everything is packed and little-endian; offsets count from the start of
// the piece (or of the metadata header). A piece's size word (offset 8) is
// its whole length; a reader trusts no body field beyond it.
#pragma once

#include <cstddef>
#include <cstdint>

// Piece types (`type`); 4 is not used.
enum VAM_PIECE_TYPES : uint32_t {
  VAM_PIECE_TYPE_DATA_BEGIN = 0,
  VAM_PIECE_TYPE_DATA_END = 1,
  VAM_PIECE_TYPE_DATA_HASH = 2,
  VAM_PIECE_TYPE_DATA_DATA = 3,
  VAM_PIECE_TYPE_INFO_FILE_ERROR = 5,
  VAM_PIECE_TYPE_INFO_FILE_REMOVED = 6,
  VAM_PIECE_TYPE_INFO_STATS = 7,
  VAM_PIECE_TYPE_INFO_WARNING = 8,
  VAM_PIECE_TYPE_INFO_FILE_EXCLUDED = 9,
  VAM_PIECE_TYPE_FINALIZE = 10,
};

// Piece flags (`flags`).
enum : uint32_t {
  VAM_PIECE_FLAG_GROUP_START = 0x01,
  VAM_PIECE_FLAG_LAST_STREAM = 0x02,
  VAM_PIECE_FLAG_UNHASHED = 0x08,
  VAM_PIECE_FLAG_CHANGED_FILE = 0x10,
  VAM_PIECE_FLAG_NEW_FILE = 0x20,
  VAM_PIECE_FLAG_DATABASE_ID = 0x40,
  VAM_PIECE_FLAG_DIRECTORY = 0x80,
  VAM_PIECE_FLAG_DUPLICATE = 0x100,
};

// Data types (`dataType`).
enum VAM_DATA_TYPES : uint32_t {
  VAM_DATA_TYPE_OBJECT = 0,
  VAM_DATA_TYPE_WINDOWS_WIN32_STREAM = 1,
  VAM_DATA_TYPE_APPLE = 2,
  VAM_DATA_TYPE_FILE = 3,
  VAM_DATA_TYPE_WINDOWS_ENCRYPTED = 4,
  VAM_DATA_TYPE_LINUX = 5,
};

// Stream types of the object and file data types; a Windows backup
// stream's stream type is its Win32 stream id (1 = main data).
enum : uint32_t {
  VAM_STREAM_TYPE_OBJECT_ATTRIBUTES = 0,
  VAM_STREAM_TYPE_OBJECT_XML = 1,
  VAM_STREAM_TYPE_OBJECT_XML_DIFFERENTIAL = 2,
  VAM_STREAM_TYPE_FILE_WINDOWS_METADATA = 0,
  VAM_STREAM_TYPE_FILE_UNIX_METADATA = 1,
};

enum : uint32_t {
  VAM_PIECE_MAGIC = 0xFAEFBACA,
  VAM_PIECE_UNHASHED_LIMIT = 512,  // data pieces up to this size go unannounced
  VAM_PIECE_HASH_FIELD = 74,       // content-hash text with its NUL
  VAM_PIECE_TEXT_FIELD = 256,      // summaries, warnings, the journal volume
};

constexpr uint64_t VAM_PIECE_NO_ASSOCIATION = ~uint64_t{0};

#pragma pack(push, 1)

struct _tagVAM_PIECE_HDR {
  uint32_t magic;
  uint32_t type;
  uint32_t size;  // the whole piece, header included
  uint32_t streamNumber;
  uint32_t groupId;
  uint32_t flags;
  uint32_t subGroupId;
  uint32_t databaseId;
  uint64_t association;  // all ones: none
  uint64_t sequenceId;
  uint32_t dataType;
  uint32_t streamType;
  uint64_t skippedLength;
  uint64_t offset;
  uint32_t skip;
};
static_assert(sizeof(_tagVAM_PIECE_HDR) == 76, "piece header is 76 bytes");
static_assert(offsetof(_tagVAM_PIECE_HDR, type) == 4, "type at 4");
static_assert(offsetof(_tagVAM_PIECE_HDR, size) == 8, "size at 8");
static_assert(offsetof(_tagVAM_PIECE_HDR, streamNumber) == 12, "stream number at 12");
static_assert(offsetof(_tagVAM_PIECE_HDR, groupId) == 16, "group id at 16");
static_assert(offsetof(_tagVAM_PIECE_HDR, flags) == 20, "flags at 20");
static_assert(offsetof(_tagVAM_PIECE_HDR, subGroupId) == 24, "sub-group id at 24");
static_assert(offsetof(_tagVAM_PIECE_HDR, databaseId) == 28, "database id at 28");
static_assert(offsetof(_tagVAM_PIECE_HDR, association) == 32, "association at 32");
static_assert(offsetof(_tagVAM_PIECE_HDR, sequenceId) == 40, "sequence id at 40");
static_assert(offsetof(_tagVAM_PIECE_HDR, dataType) == 48, "data type at 48");
static_assert(offsetof(_tagVAM_PIECE_HDR, streamType) == 52, "stream type at 52");
static_assert(offsetof(_tagVAM_PIECE_HDR, skippedLength) == 56, "skipped length at 56");
static_assert(offsetof(_tagVAM_PIECE_HDR, offset) == 64, "offset at 64");
static_assert(offsetof(_tagVAM_PIECE_HDR, skip) == 72, "skip at 72");

// Type 0: size = 88 + nameLength (the restore client writes 89 without a
// name); the UTF-8 name with its NUL follows at 88.
struct _tagVAM_PIECE_DATA_BEGIN_HDR {
  _tagVAM_PIECE_HDR header;
  uint64_t streamLength;
  uint32_t nameLength;  // with its NUL; 0 without a name
};
static_assert(sizeof(_tagVAM_PIECE_DATA_BEGIN_HDR) == 88, "data-begin fixed part is 88 bytes");
static_assert(offsetof(_tagVAM_PIECE_DATA_BEGIN_HDR, streamLength) == 76, "stream length at 76");
static_assert(offsetof(_tagVAM_PIECE_DATA_BEGIN_HDR, nameLength) == 84, "name length at 84");

// Type 1: the content hash of the whole stream.
struct _tagVAM_PIECE_DATA_END_HDR {
  _tagVAM_PIECE_HDR header;
  char streamHash[VAM_PIECE_HASH_FIELD];
};
static_assert(sizeof(_tagVAM_PIECE_DATA_END_HDR) == 150, "data-end is 150 bytes");
static_assert(offsetof(_tagVAM_PIECE_DATA_END_HDR, streamHash) == 76, "stream hash at 76");

// Type 2: announces a data piece of cData bytes with this hash.
struct _tagVAM_PIECE_DATA_HASH_HDR {
  _tagVAM_PIECE_HDR header;
  uint32_t cData;
  char dataHash[VAM_PIECE_HASH_FIELD];
};
static_assert(sizeof(_tagVAM_PIECE_DATA_HASH_HDR) == 154, "data-hash is 154 bytes");
static_assert(offsetof(_tagVAM_PIECE_DATA_HASH_HDR, cData) == 76, "data size at 76");
static_assert(offsetof(_tagVAM_PIECE_DATA_HASH_HDR, dataHash) == 80, "data hash at 80");

// Type 3: cData bytes from 154. The agent writes size 154 + cData, the
// restore client cData + 155; both are valid.
struct _tagVAM_PIECE_DATA_DATA_HDR {
  _tagVAM_PIECE_HDR header;
  uint32_t cData;
  char dataHash[VAM_PIECE_HASH_FIELD];
};
static_assert(sizeof(_tagVAM_PIECE_DATA_DATA_HDR) == 154, "data-data fixed part is 154 bytes");
static_assert(offsetof(_tagVAM_PIECE_DATA_DATA_HDR, cData) == 76, "data size at 76");
static_assert(offsetof(_tagVAM_PIECE_DATA_DATA_HDR, dataHash) == 80, "data hash at 80");

// Type 5: size = 341 + the path's bytes; the path with its NUL at 340.
struct _tagVAM_PIECE_INFO_FILE_ERROR_HDR {
  _tagVAM_PIECE_HDR header;
  uint32_t status;
  char summary[VAM_PIECE_TEXT_FIELD];
  uint32_t attributes;
};
static_assert(sizeof(_tagVAM_PIECE_INFO_FILE_ERROR_HDR) == 340, "file-error fixed part is 340");
static_assert(offsetof(_tagVAM_PIECE_INFO_FILE_ERROR_HDR, status) == 76, "status at 76");
static_assert(offsetof(_tagVAM_PIECE_INFO_FILE_ERROR_HDR, summary) == 80, "summary at 80");
static_assert(offsetof(_tagVAM_PIECE_INFO_FILE_ERROR_HDR, attributes) == 336, "attributes at 336");

// Types 6 and 9: size = 77 + the path's bytes; the path with its NUL at 76.
struct _tagVAM_PIECE_INFO_PATH_HDR {
  _tagVAM_PIECE_HDR header;
};
static_assert(sizeof(_tagVAM_PIECE_INFO_PATH_HDR) == 76, "path pieces' fixed part is 76 bytes");

// Type 8.
struct _tagVAM_PIECE_INFO_WARNING_HDR {
  _tagVAM_PIECE_HDR header;
  uint32_t messageNumber;
  char text[VAM_PIECE_TEXT_FIELD];
};
static_assert(sizeof(_tagVAM_PIECE_INFO_WARNING_HDR) == 336, "info-warning is 336 bytes");
static_assert(offsetof(_tagVAM_PIECE_INFO_WARNING_HDR, messageNumber) == 76, "number at 76");
static_assert(offsetof(_tagVAM_PIECE_INFO_WARNING_HDR, text) == 80, "text at 80");

// Type 7: the object's statistics.
struct _tagVAM_PIECE_INFO_STATS_HDR {
  _tagVAM_PIECE_HDR header;
  uint64_t reserved;
  uint64_t unchangedFiles;
  uint64_t removedFiles;
  uint64_t processedFiles;
  uint64_t multiPathFiles;
  uint64_t processedBytes;
  uint64_t skippedBytes;
  uint64_t failedFiles;
  double dataPerSecond;
  double filesPerSecond;
  uint32_t fileQueueUsedPercent;
  uint32_t fileQueueTotal;
  uint32_t fileQueueUsed;
  uint32_t storeUsedPercent;
  uint32_t storeTotal;
  uint32_t storeUsed;
  uint64_t storeMemory;
  uint64_t mediumFiles;
  uint64_t smallFiles;
  uint64_t largeFiles;
  uint64_t newFiles;
  uint64_t fileIndexSize;
  int64_t journalFirst;
  int64_t journalSecond;
  int64_t journalValue;
  char journalVolume[VAM_PIECE_TEXT_FIELD];
  uint64_t processMemory;
};
static_assert(sizeof(_tagVAM_PIECE_INFO_STATS_HDR) == 516, "info-stats is 516 bytes");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, unchangedFiles) == 84, "unchanged at 84");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, removedFiles) == 92, "removed at 92");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, processedFiles) == 100, "files at 100");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, multiPathFiles) == 108, "links at 108");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, processedBytes) == 116, "bytes at 116");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, skippedBytes) == 124, "skipped at 124");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, failedFiles) == 132, "failed at 132");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, dataPerSecond) == 140, "bytes/s at 140");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, filesPerSecond) == 148, "files/s at 148");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, fileQueueUsedPercent) == 156, "at 156");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, fileQueueTotal) == 160, "at 160");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, fileQueueUsed) == 164, "at 164");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, storeUsedPercent) == 168, "at 168");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, storeTotal) == 172, "at 172");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, storeUsed) == 176, "at 176");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, storeMemory) == 180, "at 180");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, mediumFiles) == 188, "at 188");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, smallFiles) == 196, "at 196");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, largeFiles) == 204, "at 204");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, newFiles) == 212, "at 212");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, fileIndexSize) == 220, "at 220");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, journalFirst) == 228, "at 228");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, journalSecond) == 236, "at 236");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, journalValue) == 244, "at 244");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, journalVolume) == 252, "at 252");
static_assert(offsetof(_tagVAM_PIECE_INFO_STATS_HDR, processMemory) == 508, "at 508");

// Sizes of the pieces the stream's writers produce.
enum : uint32_t {
  VAM_PIECE_FINALIZE_SIZE = sizeof(_tagVAM_PIECE_HDR),
  VAM_PIECE_DATA_BEGIN_SIZE = sizeof(_tagVAM_PIECE_DATA_BEGIN_HDR),  // + nameLength
  VAM_PIECE_DATA_END_SIZE = sizeof(_tagVAM_PIECE_DATA_END_HDR),
  VAM_PIECE_DATA_HASH_SIZE = sizeof(_tagVAM_PIECE_DATA_HASH_HDR),
  VAM_PIECE_DATA_DATA_SIZE = sizeof(_tagVAM_PIECE_DATA_DATA_HDR),                  // + cData
  VAM_PIECE_INFO_FILE_ERROR_SIZE = sizeof(_tagVAM_PIECE_INFO_FILE_ERROR_HDR) + 1,  // + path bytes
  VAM_PIECE_INFO_PATH_SIZE = sizeof(_tagVAM_PIECE_INFO_PATH_HDR) + 1,              // + path bytes
  VAM_PIECE_INFO_WARNING_SIZE = sizeof(_tagVAM_PIECE_INFO_WARNING_HDR),
  VAM_PIECE_INFO_STATS_SIZE = sizeof(_tagVAM_PIECE_INFO_STATS_HDR),
};

// --- File metadata header ---------------------------------------------

enum : uint32_t {
  VAM_FILE_METADATA_SIGNATURE_WINDOWS = 0x41333333,
  VAM_FILE_METADATA_SIGNATURE_OTHER = 0x46554E58,
  VAM_FILE_METADATA_MARKER_WINDOWS = 0xFEFFEF01,
  VAM_FILE_METADATA_BASE_SIZE = 20,
  VAM_FILE_METADATA_WINDOWS_PATHS = 136,  // the UTF-16 path list
  VAM_FILE_METADATA_OTHER_ENTRIES = 81,   // the UTF-8 entry list
};

struct _tagVAM_FILE_METADATA_BASE {
  uint32_t signature;
  uint32_t marker;
  uint32_t reserved[2];
  uint32_t headerLength;  // the whole header, path list included
};
static_assert(sizeof(_tagVAM_FILE_METADATA_BASE) == 20, "metadata base part is 20 bytes");
static_assert(offsetof(_tagVAM_FILE_METADATA_BASE, marker) == 4, "marker at 4");
static_assert(offsetof(_tagVAM_FILE_METADATA_BASE, headerLength) == 16, "header length at 16");

// Entries "path*shortname" in UTF-16LE, each followed by two NUL units;
// two line feeds after the last. The record's size is the least a reader
// needs (fixed part and one unit).
struct _tagVAM_FILE_METADATA_WINDOWS {
  _tagVAM_FILE_METADATA_BASE base;
  uint64_t fileSize;
  uint32_t attributes;
  uint64_t creationTime;
  uint64_t lastAccessTime;
  uint64_t lastWriteTime;
  uint32_t reparseTag;
  uint64_t changeTime;  // directories: an MD5 value over their streams
  uint8_t reserved[64];
  uint32_t pathCount;
  char16_t paths[1];
};
static_assert(sizeof(_tagVAM_FILE_METADATA_WINDOWS) == 138, "Windows layout needs 138 bytes");
static_assert(offsetof(_tagVAM_FILE_METADATA_WINDOWS, fileSize) == 20, "file size at 20");
static_assert(offsetof(_tagVAM_FILE_METADATA_WINDOWS, attributes) == 28, "attributes at 28");
static_assert(offsetof(_tagVAM_FILE_METADATA_WINDOWS, creationTime) == 32, "creation at 32");
static_assert(offsetof(_tagVAM_FILE_METADATA_WINDOWS, lastAccessTime) == 40, "access at 40");
static_assert(offsetof(_tagVAM_FILE_METADATA_WINDOWS, lastWriteTime) == 48, "write at 48");
static_assert(offsetof(_tagVAM_FILE_METADATA_WINDOWS, reparseTag) == 56, "reparse tag at 56");
static_assert(offsetof(_tagVAM_FILE_METADATA_WINDOWS, changeTime) == 60, "change time at 60");
static_assert(offsetof(_tagVAM_FILE_METADATA_WINDOWS, reserved) == 68, "reserved at 68");
static_assert(offsetof(_tagVAM_FILE_METADATA_WINDOWS, pathCount) == 132, "path count at 132");
static_assert(offsetof(_tagVAM_FILE_METADATA_WINDOWS, paths) == 136, "path list at 136");

// Another platform's layout, read only. UTF-8 entries, each followed by
// two zero bytes; a zero byte where an entry would begin ends the list.
struct _tagVAM_FILE_METADATA_OTHER {
  _tagVAM_FILE_METADATA_BASE base;
  uint64_t fileSize;
  uint32_t attributes;
  uint8_t reserved1[8];
  uint64_t lastAccessTime;
  uint64_t lastWriteTime;
  uint8_t reserved2[12];
  uint32_t listLength;  // grows with the entry list
  uint8_t reserved3[8];
  uint8_t firstIsNotPath;
  char entries[1];
};
static_assert(sizeof(_tagVAM_FILE_METADATA_OTHER) == 82, "other layout needs 82 bytes");
static_assert(offsetof(_tagVAM_FILE_METADATA_OTHER, fileSize) == 20, "file size at 20");
static_assert(offsetof(_tagVAM_FILE_METADATA_OTHER, attributes) == 28, "attributes at 28");
static_assert(offsetof(_tagVAM_FILE_METADATA_OTHER, lastAccessTime) == 40, "access at 40");
static_assert(offsetof(_tagVAM_FILE_METADATA_OTHER, lastWriteTime) == 48, "write at 48");
static_assert(offsetof(_tagVAM_FILE_METADATA_OTHER, listLength) == 68, "list length at 68");
static_assert(offsetof(_tagVAM_FILE_METADATA_OTHER, firstIsNotPath) == 80,
              "first-entry byte at 80");
static_assert(offsetof(_tagVAM_FILE_METADATA_OTHER, entries) == 81, "entry list at 81");

union _tagVAM_FILE_METADATA_HDR {
  _tagVAM_FILE_METADATA_BASE base;
  _tagVAM_FILE_METADATA_WINDOWS windows;
  _tagVAM_FILE_METADATA_OTHER other;
};

#pragma pack(pop)
