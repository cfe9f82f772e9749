/*
 * Keeps an object's numbered hive files in step with the bitmap stored as a property of that
 * object. Opening sets and commits the bit before the file can be created, and removal deletes the
 * file before the bit, so a crash at either point leaves a bit without a file rather than a file
 * nobody can find. PrvCheckHiveMaps clears such leftover bits. File names are built from the last
 * word of the object id and the hive number, so the id must be normalised before a name is made.
 * Reads, writes and closes work on the handle alone and never touch the map.
 */
#include "dtb/service/hives.h"

#include <cstring>

#include "dtb/service/catalog_check.h"
#include "dtb/service/catalog_files.h"
#include "dtb/service/delete_property.h"
#include "dtb/service/get_object.h"
#include "dtb/service/put_property.h"
#include "dtb/service/well_known_objects.h"
#include "sup/config/macro_context.h"
#include "sup/config/path_map.h"
#include "sup/core/handle_table.h"
#include "sup/file/file_api.h"
#include "sup/file/record_file.h"
#include "sup/text/formatter.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  kPlainName = 0x1E000B,
  kRecordName = 0x1E000C,
  kNameSize = 64,
  // CheckOwner in hive_commands.cpp looks handles up under this same value.
  kOwnerConnection = 0x40001,
  kEntryFailed = 16,  // the file layer's code for an entry it could not change
};

// Hive n is bit n % 8 of byte n / 8: hive 10 is bit 2 of byte 1, and hive 4095 is bit 7 of byte
// 511. No method checks the range, so callers must refuse numbers above DTB_HIVE_LAST first.
struct HiveMap {
  uint8_t bits[DTB_HIVE_MAP_SIZE];
  bool has(uint32_t hive) const { return bits[hive / 8] & (1u << (hive % 8)); }
  void set(uint32_t hive) { bits[hive / 8] |= static_cast<uint8_t>(1u << (hive % 8)); }
  void clear(uint32_t hive) { bits[hive / 8] &= static_cast<uint8_t>(~(1u << (hive % 8))); }
  // Every bit counts, 4088-4095 included: a map kept for them keeps their
  // files findable by the object's deletion.
  bool empty() const {
    for (uint8_t byte : bits)
      if (byte) return false;
    return true;
  }
};

// Fills name, which must hold kNameSize bytes whatever the length of the result, from a message
// text used as the format. Only word[3] of the id enters the name, so a later object with the same
// record id would get the same file names. Returns 36 when the message has no text.
uint32_t FileName(uint32_t message, const _tagGuid* objectId, uint32_t hive, char* name) {
  const char* format = SvcGetMessagePtr(message);
  if (!format) return 36;
  char formatted[kNameSize];
  Txtsnprintf(formatted, sizeof(formatted), format, objectId->word[3], hive);
  memcpy(name, formatted, kNameSize);
  name[kNameSize - 1] = 0;
  // Expands in place, within the same 64 bytes.
  return SvcExpandString(kNameSize, name);
}

// A success that delivers 0 bytes means no map is stored: the bits stay zero and defaulted, if
// given, becomes 1. That lets a caller tell a missing map from one it has read.
uint32_t ReadMap(_tagDTBREQUEST* request, const _tagGuid* objectId, HiveMap* map,
                 uint32_t* defaulted = nullptr) {
  memset(map, 0, sizeof(*map));
  uint32_t delivered = 0;
  uint32_t status = DtbClsGetPropertyEx(request, objectId, nullptr, DTB_HIVE_MAP_PROPERTY,
                                        sizeof(map->bits), 0, &delivered, map->bits);
  if (defaulted) *defaulted = status == 0 && delivered == 0;
  return status;
}

uint32_t WriteMap(_tagDTBREQUEST* request, const _tagGuid* objectId, const HiveMap& map) {
  return DtbClsPutProperty(request, objectId, DTB_HIVE_MAP_PROPERTY, sizeof(map.bits), 0, map.bits);
}

// Ends the change so far, as the catalog lock's release does.
uint32_t CommitNow() {
  uint32_t status = PrvCommitCatalogChange();
  if (status != 0) PrvCheckCatalog();
  return status;
}

// The shared part of both kinds of open; the callable open differs only in the file call it makes.
// On any failure the handle is 0.
template <typename Open>
uint32_t OpenHive(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t hive,
                  uint32_t message, uint32_t type, uint64_t* handle, Open open) {
  *handle = 0;
  // Normalising rewrites the id, and the caller's is const.
  _tagGuid id = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &id, 0);
  if (status != 0) return status;
  if (hive > DTB_HIVE_LAST) return 36;
  char name[kNameSize];
  if ((status = FileName(message, &id, hive, name)) != 0) return status;
  HiveMap map;
  if ((status = ReadMap(request, &id, &map)) != 0) return status;
  // The bit goes first: a file without its bit would outlive its object.
  const bool added = !map.has(hive);
  // A bit already set needs no write and no commit, so reopening a hive leaves the catalog alone.
  if (added) {
    map.set(hive);
    if ((status = WriteMap(request, &id, map)) != 0 || (status = CommitNow()) != 0) return status;
  }
  if ((status = open(name, handle)) != 0) {
    // Only a bit set by this call is taken back, since an older one may stand for a file that
    // exists. The results of the undo are dropped in favour of the open's error; a bit left behind
    // is cleared by PrvCheckHiveMaps.
    if (added) {
      map.clear(hive);
      if (map.empty())
        DtbClsDeleteProperty(request, &id, 0, DTB_HIVE_MAP_PROPERTY);
      else
        WriteMap(request, &id, map);
    }
    *handle = 0;
    return status;
  }
  // Records the connection as owner, which is what lets the hive commands refuse the handle to
  // other connections. Internal requests without a connection leave it unowned.
  if (request && request->connection)
    SvcSetOwner(type, *handle, kOwnerConnection, request->connection);
  return 0;
}

}  // namespace

// Uses the id as given, so the caller must pass a normalised one.
uint32_t DtbClsGetHiveFileName(const _tagGuid* objectId, uint32_t hive, uint32_t size, char* name) {
  if (hive > DTB_HIVE_LAST || size == 0) return 36;
  // FileName writes 64 bytes regardless of size, so the name is built here and copied only if it
  // fits.
  char formatted[kNameSize];
  uint32_t status = FileName(kPlainName, objectId, hive, formatted);
  if (status != 0) return status;
  // Equal is already too long, as the terminating zero needs a byte: a size of 20 holds at most 19
  // characters.
  if (strlen(formatted) >= size) return 36;
  strcpy(name, formatted);
  return 0;
}

uint32_t DtbClsOpenHive(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t hive,
                        uint32_t mode, uint64_t* handle) {
  return OpenHive(
      request, objectId, hive, kPlainName, DTB_HIVE_HANDLE_TYPE, handle,
      [&](const char* name, uint64_t* out) { return SvcOpenFile(PATHDATABASE, name, mode, out); });
}

uint32_t DtbClsOpenRecordHive(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t hive,
                              uint32_t mode, uint32_t cacheKiB, uint32_t recordSize,
                              uint64_t* handle) {
  return OpenHive(request, objectId, hive, kRecordName, DTB_RECORD_HIVE_HANDLE_TYPE, handle,
                  [&](const char* name, uint64_t* out) {
                    return SvcOpenRecordFile(PATHDATABASE, name, name, mode, cacheKiB, recordSize,
                                             out);
                  });
}

uint32_t DtbClsCloseHive(_tagDTBREQUEST*, uint64_t handle) { return SvcCloseFile(handle); }

uint32_t DtbClsCloseRecordHive(_tagDTBREQUEST*, uint64_t handle) {
  return SvcCloseRecordFile(handle);
}

uint32_t DtbClsReadHiveEx(_tagDTBREQUEST*, uint64_t handle, uint32_t offset, uint32_t* length,
                          void* buffer) {
  return SvcReadFileEx(handle, offset, length, buffer);
}

uint32_t DtbClsReadHive(_tagDTBREQUEST*, uint64_t handle, uint32_t offset, uint32_t length,
                        void* buffer) {
  return SvcReadFile(handle, offset, length, buffer);
}

uint32_t DtbClsWriteHive(_tagDTBREQUEST*, uint64_t handle, uint32_t offset, uint32_t* length,
                         const void* data) {
  // 64 bits wide, so an append can start beyond what the 32-bit offset can express.
  uint64_t at = offset;
  // Appending to a hive of 1000 bytes writes at offset 1000. This value can therefore not be used
  // as a real position.
  if (offset == DTB_HIVE_APPEND) {
    if (uint32_t status = SvcGetFileLength(handle, &at)) return status;
  }
  return SvcWriteFileEx(handle, at, length, data);
}

uint32_t DtbClsGetHiveSize(_tagDTBREQUEST*, uint64_t handle, uint32_t* size) {
  uint64_t length = 0;
  uint32_t status = SvcGetFileLength(handle, &length);
  *size = status == 0 ? static_cast<uint32_t>(length) : 0;
  return status;
}

uint32_t DtbClsRemoveHive(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t hive) {
  _tagGuid id = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &id, 0);
  if (status != 0) return status;
  if (hive > DTB_HIVE_LAST) return 36;
  HiveMap map;
  uint32_t defaulted = 0;
  // Without a stored map the object has no hives, so there is nothing to remove and that is a
  // success.
  if (ReadMap(request, &id, &map, &defaulted) != 0 || defaulted) return 0;
  // The bit stays until the file is gone, so the file stays findable.
  if ((status = PrvDeleteHiveFile(&id, hive)) != 0) return status;
  map.clear(hive);
  // With hives 3 and 7 the first byte is 0x88. Removing 3 stores 0x80; removing 7 then empties the
  // map, and the property is deleted instead of being stored as zeros.
  if (map.empty()) return DtbClsDeleteProperty(request, &id, 0, DTB_HIVE_MAP_PROPERTY);
  return WriteMap(request, &id, map);
}

// Expects a normalised id, as the names are built from it directly. Since the map stays unchanged,
// a call after a failure starts again at hive 0 and passes over plain files already gone, because
// PrvDeleteHiveFile returns 0 for them.
uint32_t PrvDeleteHiveFiles(_tagDTBREQUEST* request, const _tagGuid* objectId) {
  HiveMap map;
  if (ReadMap(request, objectId, &map) != 0) return 0;
  for (uint32_t hive = 0; hive <= DTB_HIVE_LAST; ++hive) {
    if (!map.has(hive)) continue;
    // The bit does not say which kind of hive it is, so both names are tried.
    uint32_t status = PrvDeleteHiveFile(objectId, hive);
    char name[kNameSize];
    if (status == 0) status = FileName(kRecordName, objectId, hive, name);
    if (status == 0) status = PrvDeleteRecordFileSet(name);
    // A deletion put off to the next boot leaves the file for now.
    if (status == 0 && PrvHiveFileExists(objectId, hive)) status = kEntryFailed;
    if (status != 0) {
      Msg(CRITICAL, "Dtb: Unable to delete hive %lu of object record %lu (%e)", hive,
          objectId->word[3], status);
      return status;
    }
  }
  return 0;
}

uint32_t PrvDeleteHiveFile(const _tagGuid* objectId, uint32_t hive) {
  if (hive > DTB_HIVE_LAST) return 36;
  char name[kNameSize];
  uint32_t status = FileName(kPlainName, objectId, hive, name);
  if (status != 0) return status;
  // SvcDoesFileExist returns 0 for a file that exists. A missing file counts as deleted, which
  // makes repeated deletion harmless.
  if (SvcDoesFileExist(PATHDATABASE, name) != 0) return 0;
  status = SvcDeleteFile(PATHDATABASE, name);
  // A deletion put off to the next boot leaves the file for now.
  if (status == 0 && SvcDoesFileExist(PATHDATABASE, name) == 0) status = kEntryFailed;
  return status;
}

namespace {

// A name that cannot be built counts as no file.
bool PlainHiveExists(const _tagGuid* objectId, uint32_t hive) {
  char name[kNameSize];
  return FileName(kPlainName, objectId, hive, name) == 0 &&
         SvcDoesFileExist(PATHDATABASE, name) == 0;
}

bool RecordHiveExists(const _tagGuid* objectId, uint32_t hive) {
  char name[kNameSize];
  // A record file lies in pieces named after it.
  if (FileName(kRecordName, objectId, hive, name) != 0) return false;
  // The name has at most 63 characters and the suffix 10, so with the terminating zero 74 of the
  // 80 bytes are used.
  char piece[kNameSize + 16];
  Txtsnprintf(piece, sizeof(piece), "%s - 000.dat", name);
  return SvcDoesFileExist(PATHDATABASE, piece) == 0;
}

}  // namespace

bool PrvHiveFileExists(const _tagGuid* objectId, uint32_t hive) {
  return PlainHiveExists(objectId, hive) || RecordHiveExists(objectId, hive);
}

// A plain file takes precedence: if both exist, the hive counts as plain and PrvCopyHives copies
// it by bytes.
bool PrvIsRecordHive(const _tagGuid* objectId, uint32_t hive) {
  return !PlainHiveExists(objectId, hive) && RecordHiveExists(objectId, hive);
}
