/*
 * Opens, closes and walks the five catalog files and groups their writes into changes.
 * PrvOpenDatabase swaps in restored files, opens the set, has the catalog checked if the marker
 * was found, and then sets the serial counter. While the catalog lock is held,
 * PrvJoinCatalogChange puts a file into continuous mode and PrvCommitCatalogChange ends that mode
 * file by file. Handles, batch flags and the pending check live in the state from DtbState.
 */
#include "dtb/service/catalog_files.h"

#include <cstring>
#include <string>
#include <utility>

#include "dtb/service/catalog_check.h"
#include "dtb/service/catalog_records.h"
#include "dtb/service/marker_file.h"
#include "dtb/service/restore_swap.h"
#include "sup/config/path_map.h"
#include "sup/file/file_api.h"
#include "sup/file/index_file.h"
#include "sup/file/record_file.h"
#include "sup/text/formatter.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

// Open always, read and write, share read: an existing catalog is kept.
const uint32_t kOpenMode = 0x827;

// Lives from the open to a clean close: finding it, the open checks the
// catalog. Not a .dat file, so that a restore swap leaves it.
const char kOpenMarker[] = "catalog.open";

// recordSize matters for record files and compare for index files; the other kind leaves them 0 or
// null. name and description are message ids, resolved by Text.
struct FileSpec {
  uint32_t name;
  uint32_t description;
  bool index;
  uint32_t cacheKiB;
  uint32_t recordSize;
  SVC_INDEX_COMPARE compare;
};

// Indexed by DtbFile, so the rows must keep the order of that enumeration.
const FileSpec kFiles[DTB_FILE_COUNT] = {
    {0x1E0001, 0x1E0002, false, 16, DTB_HEADER_RECORD_SIZE, nullptr},
    {0x1E0003, 0x1E0004, false, 32, DTB_OBJECT_RECORD_SIZE, nullptr},
    {0x1E0007, 0x1E0008, false, 64, DTB_PROPERTY_RECORD_SIZE, nullptr},
    {0x1E0005, 0x1E0006, true, 256, 0, PrvNameKeyCallback},
    {0x1E0009, 0x1E000A, true, 64, 0, PrvPropertyKeyCallback},
};

const char* Text(uint32_t id) {
  const char* text = SvcGetMessagePtr(id);
  return text ? text : "";
}

// Handle and batch flag are cleared even if the close fails, so nothing is closed twice. A file
// that is not open gives 0, which lets PrvCloseDatabase clean up after a partial open.
uint32_t CloseFile(DtbFile file) {
  uint64_t& handle = DtbState().files[file];
  if (!handle) return 0;
  uint32_t status = kFiles[file].index ? SvcCloseIndexFile(handle) : SvcCloseRecordFile(handle);
  handle = 0;
  DtbState().inBatch[file] = false;
  return status;
}

uint32_t OpenFile(DtbFile file) {
  const FileSpec& spec = kFiles[file];
  uint64_t* handle = &DtbState().files[file];
  return spec.index ? SvcOpenIndexFile(PATHDATABASE, Text(spec.name), Text(spec.description),
                                       kOpenMode, spec.cacheKiB, spec.compare, handle)
                    : SvcOpenRecordFile(PATHDATABASE, Text(spec.name), Text(spec.description),
                                        kOpenMode, spec.cacheKiB, spec.recordSize, handle);
}

uint32_t OpenFiles() {
  DtbServiceState& state = DtbState();
  for (uint32_t i = 0; i < DTB_FILE_COUNT; ++i) {
    uint32_t status = OpenFile(static_cast<DtbFile>(i));
    if (status != 0) return status;
    if (i == DTB_FILE_HEADER) {
      _tagSYSRECHDR header;
      if ((status = SvcGetRecordFileHeader(state.files[i], &header)) != 0) return status;
      state.databaseId = static_cast<uint32_t>(header.creationTime);
    }
  }
  return 0;
}

// Serials continue above the highest stored one, so that a stale id whose
// record was reused never matches the new object.
uint32_t ContinueSerials() {
  // Stored serials 5, 9 and 7 leave the counter at 9, and an empty catalog leaves it at 0.
  DtbServiceState& state = DtbState();
  uint32_t highest = 0;
  _tagDTBPRIMARY record;
  uint32_t status = PrvWalkRecords(DTB_FILE_OBJECTS, &record, [&](uint32_t) {
    if (record.magic == DTB_PRIMARY_MAGIC && record.serialNumber > highest)
      highest = record.serialNumber;
    return 0u;
  });
  state.serialCounter = highest;
  return status;
}

// Checks the catalog when the last process did not close it cleanly, then
// marks it open until this one does.
uint32_t CheckAndMark() {
  if (DtbState().checkPending) {
    Msg(CRITICAL, "Dtb: Catalog was not closed cleanly, checking its indexes");
    // The lock is needed because PrvJoinCatalogChange batches nothing at lock depth 0.
    uint32_t status = PrvLockCatalog();
    if (status != 0) return status;
    status = PrvCheckCatalog();
    uint32_t unlocked = PrvUnlockCatalog();
    if (status == 0) status = unlocked;
    if (status != 0) return status;
  }
  return PrvWriteMarker(kOpenMarker);
}

}  // namespace

uint32_t PrvOpenDatabase() {
  DtbServiceState& state = DtbState();
  char directory[4097] = {};
  uint32_t status = SvcGetPathMap(PATHDATABASE, sizeof(directory), directory);
  if (status != 0) {
    Msg(CRITICAL, "Dtb: Cannot find catalog directory (%d)", status);
    return status;
  }
  if ((status = SvcCreateDirectory(PATHDATABASE, "", 1)) != 0) return status;
  const char* names[DTB_FILE_COUNT];
  for (uint32_t i = 0; i < DTB_FILE_COUNT; ++i) names[i] = Text(kFiles[i].name);
  // Must be read before CheckAndMark writes the marker for this run, or every open would look like
  // one after a crash.
  state.checkPending = PrvMarkerExists(kOpenMarker);
  // The swap has to come before OpenFiles, while the state holds no open handles to the files
  // being replaced.
  if ((status = PrvSwapRestoredFiles(directory, names)) != 0) return status;
  if ((status = OpenFiles()) == 0) {
    const DtbFile versioned[] = {DTB_FILE_OBJECTS, DTB_FILE_HEADER, DTB_FILE_PROPERTIES};
    // The version word alone: a whole header put would write back a stale
    // extent.
    for (DtbFile file : versioned)
      if (status == 0) status = SvcSetRecordVersion(state.files[file], 1);
  }
  if (status == 0) status = CheckAndMark();
  if (status == 0) status = ContinueSerials();
  if (status != 0) {
    PrvCloseDatabase();
    return status;
  }
  SvcFlushAllRecordCaches();
  return 0;
}

// The remaining files are closed even if one fails, and the first failure is returned. In that
// case the marker stays, so that the next open checks the catalog.
uint32_t PrvCloseDatabase() {
  const DtbFile order[] = {DTB_FILE_HEADER, DTB_FILE_OBJECTS, DTB_FILE_PROPERTIES,
                           DTB_FILE_NAME_INDEX, DTB_FILE_PROPERTY_INDEX};
  uint32_t first = 0;
  for (DtbFile file : order)
    if (uint32_t status = CloseFile(file))
      if (!first) first = status;
  // A check still owed keeps the marker for the next open.
  if (first == 0 && !DtbState().checkPending) first = PrvRemoveMarker(kOpenMarker);
  return first;
}

// The extent is read once, so records added beyond it during the walk are not visited. Status 18
// before that extent ends the walk as a success; a nonzero result from visit stops it and is
// returned. buffer is refilled before each visit and must hold one record of this file.
uint32_t PrvWalkRecords(DtbFile file, void* buffer,
                        const std::function<uint32_t(uint32_t)>& visit) {
  uint64_t handle = DtbState().files[file];
  _tagSYSRECHDR header;
  uint32_t status = SvcGetRecordFileHeader(handle, &header);
  for (uint32_t number = 0; status == 0 && number < header.extent; ++number) {
    if ((status = SvcReadRecord(handle, number, buffer)) != 0) return status == 18 ? 0 : status;
    status = visit(number);
  }
  return status;
}

uint32_t PrvDeleteRecordFileSet(const char* name) {
  const std::string log = std::string(name) + ".log";
  if (SvcDoesFileExist(PATHDATABASE, log.c_str()) == 0) {
    if (uint32_t status = SvcDeleteFile(PATHDATABASE, log.c_str())) return status;
  }
  // A gap in the numbering does not end the loop, so later pieces are still found; piece 3 of "x"
  // is named "x - 003.dat".
  for (uint32_t piece = 0; piece < SYSREC_MAX_PIECES; ++piece) {
    char pieceName[800];
    Txtsnprintf(pieceName, sizeof(pieceName), "%s - %3.3ld.dat", name, piece);
    if (SvcDoesFileExist(PATHDATABASE, pieceName) != 0) continue;
    if (uint32_t status = SvcDeleteFile(PATHDATABASE, pieceName)) return status;
  }
  return 0;
}

uint32_t PrvRemakeIndexFile(DtbFile file) {
  const char* name = Text(kFiles[file].name);
  // Closing also clears the batch flag, so the new file joins the change afresh at the next
  // PrvJoinCatalogChange. The close status is not needed, as the old file is deleted next.
  CloseFile(file);
  if (uint32_t status = PrvDeleteRecordFileSet(name)) return status;
  Msg(CRITICAL, "Dtb: Catalog index %s could not be walked, made anew", name);
  return OpenFile(file);
}

uint32_t PrvJoinCatalogChange(DtbFile file) {
  DtbServiceState& state = DtbState();
  if (state.lockDepth == 0 || state.inBatch[file] || !state.files[file]) return 0;
  uint64_t handle = state.files[file];
  uint32_t status = kFiles[file].index ? SvcBeginContinuousIndexMode(handle)
                                       : SvcBeginContinuousRecordMode(handle);
  // Set only once the mode has begun, so that a commit does not end a mode that was never started.
  if (status == 0) state.inBatch[file] = true;
  return status;
}

uint32_t PrvCommitCatalogChange() {
  DtbServiceState& state = DtbState();
  // Record files go before the indexes. A crash in between leaves a record without its key or a
  // key without its record, and PrvCheckCatalog mends both.
  DtbFile order[] = {DTB_FILE_PROPERTIES, DTB_FILE_OBJECTS, DTB_FILE_HEADER, DTB_FILE_NAME_INDEX,
                     DTB_FILE_PROPERTY_INDEX};
  // A removed object goes first, so that a crash leaves properties with no
  // object rather than an object missing its properties.
  if (state.objectRemoved) std::swap(order[0], order[1]);
  uint32_t first = 0;
  for (DtbFile file : order) {
    if (!state.inBatch[file]) continue;
    // Cleared before the mode is ended, so a file whose commit fails is not ended again by the
    // next commit.
    state.inBatch[file] = false;
    uint64_t handle = state.files[file];
    uint32_t status =
        kFiles[file].index ? SvcEndContinuousIndexMode(handle) : SvcEndContinuousRecordMode(handle);
    if (status != 0) {
      Msg(CRITICAL, "Dtb: Failed to commit catalog file %s (%e)", Text(kFiles[file].name), status);
      if (!first) first = status;
    }
  }
  state.objectRemoved = false;
  return first;
}
