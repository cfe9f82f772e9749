// Class 261's LoadObject: the scan of an object's children at the object
// data stream service and the catalog brought in line with it.
#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/service/add_object.h"
#include "dtb/service/catalog_files.h"
#include "dtb/service/catalog_lock_release.h"
#include "dtb/service/child_iteration.h"
#include "dtb/service/cursors.h"
#include "dtb/service/load_object.h"
#include "dtb/service/object_configuration.h"
#include "dtb/service/object_id_utilities.h"
#include "dtb/service/object_records.h"
#include "dtb/service/paths.h"
#include "dtb/service/subtree_removal.h"
#include "dtb/service/update_object.h"
#include "dtb/service/well_known_objects.h"
#include "ods/client/scan_calls.h"
#include "sup/core/memory.h"
#include "sup/file/index_file.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

// The kept and scanned masks share no bit, so each flag of a rewritten record has one source.
// 0xFFB04 and 0xFB together leave out 0x400 and everything from 0x100000 up, which a rewrite
// therefore drops. The changed flags lie inside the kept mask and so survive later rewrites.
enum : uint32_t {
  kStoredWordScanned = 0x20,
  kDynamicKeepNonZeroSize = 0x8,
  kDynamicKeepSize = 0x10,
  kDynamicUpdate = 0x20,
  kChangedFlags = 0x30000,
  kKeptFlags = 0xFFB04,
  kScannedFlags = 0xFB,
  kComparedFlags = 0xFB,
};

bool Same(const _tagGuid& a, const _tagGuid& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Whether a scanned record differs from the stored one in what a scan
// reports.
bool Changed(const _tagDTBOBJECT& stored, const _tagDTBOBJECT& scanned) {
  // The name is left out because the match was made by name. The scanned bit of the stored word is
  // masked here and compared by UpdateExisting on its own, since it alone should not count as a
  // change.
  return stored.classId != scanned.classId || stored.modifyTime != scanned.modifyTime ||
         stored.createTime != scanned.createTime || stored.size != scanned.size ||
         stored.subClassId != scanned.subClassId ||
         (stored.storedWord & ~kStoredWordScanned) != (scanned.storedWord & ~kStoredWordScanned) ||
         (stored.flags & kComparedFlags) != (scanned.flags & kComparedFlags) ||
         stored.otherInfo[0] != scanned.otherInfo[0] || stored.otherInfo[1] != scanned.otherInfo[1];
}

// The scanned record matched an existing child: rewrite it when it
// changed, and mark the child as still referenced.
uint32_t UpdateExisting(_tagDTBLOADOP* load, const _tagGuid& id, _tagDTBOBJECT* scanned) {
  _tagDTBOBJECT_WHOLE stored;
  uint32_t status = DtbClsGetObject(load->request, &id, 0, &stored.object);
  if (status != 0) return status;
  const _tagDTBOBJECT& old = stored.object;
  const bool changed = Changed(old, *scanned);
  const bool scannedBit = (scanned->storedWord & kStoredWordScanned) != 0;
  // An unchanged record is still rewritten when the scan asks for it, when it was marked as not
  // scanned, or when its scanned bit or changed flags are out of step.
  const bool update = (scanned->dynamicFlags & kDynamicUpdate) || changed ||
                      (old.flags & DTB_OBJ_NOT_SCANNED) ||
                      scannedBit != ((old.storedWord & kStoredWordScanned) != 0) ||
                      (scannedBit && (old.flags & kChangedFlags) != kChangedFlags);
  if (update) {
    // For example, old flags 0x10104 and scanned flags 0x0B on a changed record give 0x10104 |
    // 0x0B | 0x30000 = 0x3010F.
    scanned->flags = (old.flags & kKeptFlags) | (scanned->flags & kScannedFlags) |
                     ((changed || scannedBit) ? uint32_t{kChangedFlags} : 0u);
    // Bit 0x8 keeps a stored size unless it is zero, and bit 0x10 keeps it even then. This runs
    // after the comparison, so a differing size still marks the record as changed.
    if (((scanned->dynamicFlags & kDynamicKeepNonZeroSize) && old.size != 0) ||
        (scanned->dynamicFlags & kDynamicKeepSize))
      scanned->size = old.size;
    Msg(SELECTIONS, "Dtb: Updating existing object %s at %g", scanned->name, &id);
    if ((status = DtbClsUpdateObject(load->request, &id, DTB_UPDATE_KEEP_NAME, scanned)) != 0)
      return status;
  } else {
    Msg(SELECTIONS, "Dtb: Object %s not changed at %g", scanned->name, &id);
  }
  // The bit set is indexed by record id, which is word 3 of the object id. A child whose bit stays
  // set is removed after the scan.
  SvcResetBit(load->unreferenced, id.word[3]);
  return 0;
}

// The stored child the add would meet under the loaded object, found by
// its name key, so that a record scanned again costs no write; false when
// the key is not there (the add then decides).
bool FindStored(_tagDTBLOADOP* load, const _tagDTBOBJECT& scanned, _tagGuid* id) {
  const _tagDTBCLASS* descriptor = DtbClsGetClassEx(scanned.classId);
  // Overlay requests go through the add, as this lookup reads the name index file directly.
  if (!descriptor || PrvIsOverlayRequest(load->request)) return false;
  const uint32_t flags = (descriptor->flags & DTB_CLASS_CONTAINER) ? DTB_OBJ_CONTAINER : 0;
  _tagDTBNAMEKEY key;
  PrvMakeNameKey(load->objectId.word[3], 0, flags, scanned.nameType, scanned.classId, scanned.name,
                 &key);
  uint32_t recordId = 0;
  _tagDTBPRIMARY primary;
  // The index yields a record id alone. The record is read to confirm it is a primary and to get
  // the serial number that completes the object id.
  if (SvcFindKey(DtbState().files[DTB_FILE_NAME_INDEX], &key, &recordId) != 0 ||
      DtbClsReadObjectRecord(load->request, recordId, &primary) != 0 ||
      primary.magic != DTB_PRIMARY_MAGIC)
    return false;
  DtbClsSetRecordId(recordId, primary.serialNumber, id);
  return true;
}

// Adds or updates one scanned record under the loaded object.
uint32_t AddOrUpdate(_tagDTBLOADOP* load, _tagDTBOBJECT* record) {
  // The batch's record is cut after its name: the add works on a whole one.
  _tagDTBOBJECT_WHOLE scanned = {};
  memcpy(&scanned, record, DTB_OBJECT_FIXED_LENGTH);
  strncpy(scanned.object.name, record->name, DTB_MAX_TEXT);
  _tagGuid id;
  // A stored child found by key is given the add's own status for a taken name, so both ways lead
  // to the same update.
  uint32_t status = FindStored(load, scanned.object, &id)
                        ? 62
                        : DtbClsAddObject(load->request, &load->objectId, 0, &scanned.object, &id);
  if (status == 0) {
    Msg(SELECTIONS, "Dtb: Adding new object %s at %g", scanned.object.name, &id);
  } else if (status == 62) {
    if ((status = UpdateExisting(load, id, &scanned.object)) != 0) return status;
  } else {
    return status;
  }
  // ScanCallback reads the id from the batch's record when it remembers configurations.
  record->objectId = id;
  return 0;
}

uint32_t RememberConfiguration(_tagDTBLOADOP* load, const _tagGuid& id) {
  if (load->configCount == load->configCapacity) {
    // A separate pointer takes the new block, so a failed resize leaves the array and its capacity
    // in the load as they were.
    void* grown = load->configIds;
    const uint32_t capacity = load->configCount + DTB_CONFIG_IDS_STEP;
    if (uint32_t status =
            SvcResizeMemory(capacity * sizeof(_tagGuid), 0, "Dtb: Config Object Ids", &grown))
      return status;
    load->configIds = static_cast<_tagGuid*>(grown);
    load->configCapacity = capacity;
  }
  load->configIds[load->configCount++] = id;
  return 0;
}

// Called by the scan with the catalog lock let go: each record takes it.
uint32_t ScanCallback(_tagDTBOBJECT* record, uintptr_t user) {
  _tagDTBLOADOP* load = reinterpret_cast<_tagDTBLOADOP*>(user);
  PrvLockCatalog();
  uint32_t status = AddOrUpdate(load, record);
  uint32_t commit = PrvUnlockCatalog();
  // The record's own failure wins over the status of the unlock.
  if (status == 0) status = commit;
  // The ids are merely collected here. Scan synchronises them once the scan is over and the
  // unreferenced children are gone.
  if (status == 0 && record->otherInfo[2] != 0)
    status = RememberConfiguration(load, record->objectId);
  return status;
}

uint32_t MarkChild(_tagDTBLOADOP* load, _tagDTBOBJECT* child) {
  // A stamped child gets no bit, so its absence from the scan does not remove it.
  if (child->flags & DTB_OBJ_STAMPED) return 0;
  if (uint32_t status = SvcSetBit(load->unreferenced, child->objectId.word[3])) return status;
  Msg(SELECTIONS, "Dtb: Adding unreferenced object %s at %g", child->name, &child->objectId);
  return 0;
}

uint32_t RemoveUnreferenced(uint32_t recordId, void* user) {
  _tagDTBLOADOP* load = static_cast<_tagDTBLOADOP*>(user);
  _tagDTBPRIMARY primary;
  // A record that cannot be read or is no primary counts as nothing to remove, not as a failure.
  if (DtbClsReadObjectRecord(load->request, recordId, &primary) != 0 ||
      primary.magic != DTB_PRIMARY_MAGIC)
    return 0;
  _tagGuid id;
  DtbClsSetRecordId(recordId, primary.serialNumber, &id);
  return PrvRemoveSubtree(load->request, &id);
}

// Opens a scan for the host unless the open one was made for it.
uint32_t OpenScan(_tagDTBLOADOP* load, const _tagGuid& host) {
  // Loads of objects on the same host share one open scan, and a different host replaces it.
  if (load->scan && Same(load->scanHost, host)) return 0;
  uint32_t status = 0;
  if (load->scan) {
    CatalogLockReleased released;
    EntOdsReleaseScan(load->serviceConnection, load->scan);
  }
  load->scan = 0;
  // Forgotten before the new scan is opened, so a failure there cannot leave the old host paired
  // with no scan.
  EntInvalidateObjectId(&load->scanHost);
  if ((status = EntOdsAllocateScan(load->serviceConnection, load->task, &load->scan)) != 0) {
    load->scan = 0;
    return status;
  }
  load->scanHost = host;
  return 0;
}

// Steps 4 to 11 of a due load; the status of the first that fails.
uint32_t Scan(_tagDTBLOADOP* load) {
  // The bits and the configuration count may stem from an earlier load with this block. A stale
  // bit would mark a record of another object for removal.
  SvcResetAllBits(load->unreferenced);
  load->configCount = 0;
  _tagGuid host;
  uint32_t status = DtbClsGetHostObjectId(load->request, &load->objectId, &host);
  if (status == 0) status = OpenScan(load, host);
  // Marks the children before the scan: the callback clears the bit of each stored child it meets,
  // and what remains is missing at the service.
  if (status == 0) status = PrvVisitLoadedChildren(load, MarkChild);
  if (status != 0) return status;
  _tagDTBPATH_HDR* path = reinterpret_cast<_tagDTBPATH_HDR*>(load->path);
  status = DtbClsGetPath(load->request, &load->objectId, 0, path);
  if (status == DTB_STATUS_PATH_TOO_LONG) {
    Msg(CRITICAL, "Dtb: Path overflow while attemptting to load object %s",
        load->object.object.name);
    // An overlong path ends the load with 0. Nothing is scanned or removed, and the caller still
    // records the load time.
    return 0;
  }
  if (status != 0) return status;
  {
    // The callback takes the catalog lock for each record, so it must be free during the scan. The
    // end of this block takes it back for the removal.
    CatalogLockReleased released;
    status = EntOdsScanObjects(load->serviceConnection, load->scan, 0, path, ScanCallback,
                               reinterpret_cast<uintptr_t>(load));
  }
  // A scan that failed has not seen all children. Going on to the removal would delete ones that
  // still exist.
  if (status != 0) return status;
  if ((status = SvcEnumSetBits(load->unreferenced, RemoveUnreferenced, load)) != 0) return status;
  for (uint32_t i = 0; i < load->configCount; ++i)
    PrvSyncObjectConfiguration(load->serviceConnection, 0, &load->configIds[i]);
  return PrvDefaultLoadObject(load);
}

}  // namespace

uint32_t PrvScanLoadObject(void* block) {
  _tagDTBLOADOP* load = static_cast<_tagDTBLOADOP*>(block);
  uint32_t status = DtbClsGetObject(PrvServiceRequest(), &load->objectId, 0, &load->object.object);
  if (status != 0) return status;
  const _tagDTBOBJECT& object = load->object.object;
  const uint64_t now = SvcGetTime();
  // Stamped objects are not due even when forced. With an interval of 600, an object loaded at
  // 1000 is due from 1600 on.
  const bool due =
      !(object.flags & DTB_OBJ_STAMPED) &&
      ((load->options & DTB_LOAD_FORCE) || now - object.loadedTime >= DtbState().loadInterval);
  if ((object.flags & DTB_OBJ_NOT_SCANNED) || !due) return PrvDefaultLoadObject(load);
  status = Scan(load);
  _tagDTBOBJECT_WHOLE again;
  // Read again because the scan let the lock go and the earlier copy may be out of date. If the
  // object cannot be read any more, the scan's status stands.
  if (DtbClsGetObject(load->request, &load->objectId, 0, &again.object) != 0) return status;
  // The time from before the scan is stored even when the scan failed, so the next unforced
  // attempt waits a full interval.
  again.object.loadedTime = now;
  uint32_t written =
      DtbClsUpdateObject(load->request, &load->objectId, DTB_UPDATE_KEEP_NAME, &again.object);
  return status ? status : written;
}
