// The byte stream of a storage group or of the MTA data: its packed
// little-endian headers, the writers that fill them and the readers that
// check what a restore receives. The stream comes from the backup server,
// so a reader trusts no length or text in it until checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
  SIG_COUNT = 0x544E43FF,
  SIG_BACKUP = 0x4B4142FF,
  SIG_FILE = 0x4C4946FF,
  SIG_LOG = 0x32474CFF,
  SIG_LOG_OLD = 0x474F4CFF,  // read only
  SIG_MTA = 0x41544DFF,
  EX2_HEADER_VERSION = 3,
  EX2_LOG_NAME_BYTES = 520,          // one log name's room in the table
  EX2_OLD_LOG_TABLE_BYTES = 522240,  // the table after SIG_LOG_OLD
  EX2_V1_LOG_NAME_BYTES = 4160,      // the names of a data format 1 log block
  EX2_V1_BACKUP_PATH_BYTES = 4160,   // the paths of a data format 1 backup header
  EX2_MAX_UTF8_NAME = 98302,         // 32767 characters and the NUL
  EX2_MAX_UTF16_NAME = 65536,
  EX2_STREAM_ERROR = 3201,
};

#pragma pack(push, 1)
struct _tagEX2_COUNT_HDR {
  uint32_t signature;
  uint32_t version;
  uint32_t servicePackBuild;
  uint32_t count;
  uint8_t zero[16];
};

struct _tagEX2_BACKUP_HDR {
  uint32_t signature;
  uint32_t version;
  uint32_t fileCount;
  uint32_t databaseCount;
  uint32_t classId;
  uint32_t backupType;  // 1 full, 2 logs only
  char16_t paths[32768];
  char16_t databaseName[261];
  char16_t groupName[261];
  char16_t guidText[261];
};

// A data format 1 backup header, converted to the one above when read.
struct _tagEX2_BACKUP_HDR_V1 {
  uint32_t signature;
  uint32_t version;
  uint32_t fileCount;
  uint32_t databaseCount;
  uint32_t classId;
  uint32_t backupType;
  char16_t paths[EX2_V1_BACKUP_PATH_BYTES / 2];
  char16_t databaseName[261];
  char16_t groupName[261];
  char16_t guidText[261];
};

struct _tagEX2_FILE_HDR {
  uint32_t signature;
  uint64_t size;
  uint8_t directory;
  uint8_t zero[2];
  uint32_t nameLength;  // bytes, the NUL included
};

struct _tagEX2_LOG_HDR {
  uint32_t signature;
  uint32_t count;
};

struct _tagEX2_MTA_HDR {
  uint32_t signature;
  uint32_t version;
  uint32_t count;
  uint32_t classId;
  uint32_t one;
  uint32_t list1Chars;
  uint32_t list2Chars;
  char16_t databaseDirectory[261];
  char16_t runDirectory[261];
  char16_t list1[8192];
  char16_t list2[8200];
};
#pragma pack(pop)

static_assert(sizeof(_tagEX2_COUNT_HDR) == 32, "count header is 32 bytes");
static_assert(sizeof(_tagEX2_BACKUP_HDR) == 67126, "backup header is 67126 bytes");
static_assert(offsetof(_tagEX2_BACKUP_HDR, paths) == 24, "paths at 24");
static_assert(offsetof(_tagEX2_BACKUP_HDR, databaseName) == 65560, "name at 65560");
static_assert(offsetof(_tagEX2_BACKUP_HDR, groupName) == 66082, "group at 66082");
static_assert(offsetof(_tagEX2_BACKUP_HDR, guidText) == 66604, "GUID at 66604");
static_assert(sizeof(_tagEX2_BACKUP_HDR_V1) == 5750, "old backup header is 5750 bytes");
static_assert(sizeof(_tagEX2_FILE_HDR) == 19, "file header is 19 bytes");
static_assert(offsetof(_tagEX2_FILE_HDR, nameLength) == 15, "name length at 15");
static_assert(sizeof(_tagEX2_LOG_HDR) == 8, "log header is 8 bytes");
static_assert(sizeof(_tagEX2_MTA_HDR) == 33856, "MTA header is 33856 bytes");
static_assert(offsetof(_tagEX2_MTA_HDR, runDirectory) == 550, "run directory at 550");
static_assert(offsetof(_tagEX2_MTA_HDR, list1) == 1072, "list 1 at 1072");
static_assert(offsetof(_tagEX2_MTA_HDR, list2) == 17456, "list 2 at 17456");

// Writers: headers as written today (version 3).
_tagEX2_COUNT_HDR Ex2CountHeader(uint32_t servicePackBuild, uint32_t count);
// Paths that do not fit the 65536-byte list give 3269 after its trace.
uint32_t Ex2BackupHeader(uint32_t classId, uint32_t backupType, uint32_t databaseCount,
                         const std::vector<std::u16string>& paths,
                         const std::u16string& databaseName, const std::u16string& groupName,
                         const uint8_t guid[16], _tagEX2_BACKUP_HDR* header);
// The name bytes follow the header: UTF-8 (groups) or UTF-16 (MTA), NUL included.
_tagEX2_FILE_HDR Ex2FileHeader(uint64_t size, bool directory, uint32_t nameLength);
// The log header and its name table (count x 520 bytes); 3269 after its
// trace when the names do not fit.
uint32_t Ex2LogHeader(const std::vector<std::u16string>& logs, _tagEX2_LOG_HDR* header,
                      std::vector<uint8_t>* table);
// 3269 when a list does not fit its field.
uint32_t Ex2MtaHeader(uint32_t count, const std::u16string& databaseDirectory,
                      const std::u16string& runDirectory, const std::vector<std::u16string>& list1,
                      const std::vector<std::u16string>& list2, _tagEX2_MTA_HDR* header);
// The GUID as 32 upper-case hex digits, its bytes in memory order.
std::u16string Ex2GuidText(const uint8_t guid[16]);

// Where a reader takes its bytes: exactly size bytes or a failure status.
class Ex2StreamSource {
 public:
  virtual ~Ex2StreamSource() = default;
  // 0 with size bytes; otherwise a status (a short stream: 3085).
  virtual uint32_t Read(void* buffer, uint32_t size) = 0;
};

// The stream's start: a count header, or a backup header (read whole into
// *first, *haveFirst true) standing for a version-2 count header with
// installedBuild and count 1. dataFormat 1 reads a 5750-byte backup header.
uint32_t Ex2ReadStreamStart(Ex2StreamSource* source, uint32_t dataFormat, uint32_t installedBuild,
                            _tagEX2_COUNT_HDR* count, _tagEX2_BACKUP_HDR* first, bool* haveFirst);
// A backup header, its texts checked.
uint32_t Ex2ReadBackupHeader(Ex2StreamSource* source, uint32_t dataFormat,
                             _tagEX2_BACKUP_HDR* header);
// A file header and its name, as UTF-8 (utf16: the MTA's UTF-16 name converted).
uint32_t Ex2ReadFileEntry(Ex2StreamSource* source, bool utf16, _tagEX2_FILE_HDR* header,
                          std::string* name);
// A log header and its table; *names the listed paths (UTF-8).
uint32_t Ex2ReadLogHeader(Ex2StreamSource* source, uint32_t dataFormat, uint32_t* count,
                          std::vector<std::string>* names);
uint32_t Ex2ReadMtaHeader(Ex2StreamSource* source, _tagEX2_MTA_HDR* header);
