/*
 * Hands out a parent's children one per call, with the position kept in a cursor record between
 * calls. The first call stores the parent and sets the start state, then goes the same way as a
 * later one: NextId picks an id, the object is read, and objects the hidden or filter test rejects
 * are passed over. NextId is a state machine: it resolves the parent, goes through the overlay's
 * records by ascending id, then through the name index until another parent's key turns up. A
 * failure, the end included, finishes the iteration.
 */
#include "dtb/service/child_iteration.h"

#include <cstring>

#include "dtb/service/get_object.h"
#include "dtb/service/load_object.h"
#include "dtb/service/well_known_objects.h"
#include "sup/core/handle_table.h"
#include "sup/file/index_file.h"

namespace {

// The overlay's smallest primary record under the parent from id on.
const _tagDTBPRIMARY* NextOverlayChild(_tagDTBREQUEST* request, uint32_t parentRecord,
                                       uint32_t from) {
  if (!PrvIsOverlayRequest(request)) return nullptr;
  const _tagDTBOVERLAY* best = nullptr;
  for (_tagSYSITEM* item = request->record->overlay.first; item; item = item->next) {
    const _tagDTBOVERLAY* entry = reinterpret_cast<const _tagDTBOVERLAY*>(item);
    const _tagDTBPRIMARY* record = reinterpret_cast<const _tagDTBPRIMARY*>(entry->record);
    if (record->magic != DTB_PRIMARY_MAGIC || record->parentId.word[0] != DTB_OBJECT_ID_KIND ||
        record->parentId.word[3] != parentRecord || entry->recordId < from)
      continue;
    // The list need not be sorted: with ids 7 and 3 under the parent, a call from 0 gives 3 and
    // the next, from 4, gives 7.
    if (!best || entry->recordId < best->recordId) best = entry;
  }
  return best ? reinterpret_cast<const _tagDTBPRIMARY*>(best->record) : nullptr;
}

// A primary record does not carry its own id, so the entry is found again by address; this works
// because NextOverlayChild returns a pointer into the entry, not a copy.
uint32_t OverlayRecordId(_tagDTBREQUEST* request, const _tagDTBPRIMARY* record) {
  for (_tagSYSITEM* item = request->record->overlay.first; item; item = item->next) {
    const _tagDTBOVERLAY* entry = reinterpret_cast<const _tagDTBOVERLAY*>(item);
    if (reinterpret_cast<const _tagDTBPRIMARY*>(entry->record) == record) return entry->recordId;
  }
  return DTB_NO_RECORD;
}

uint32_t Start(_tagDTBREQUEST* request, _tagDTBCURSOR* cursor) {
  // Kept before a link is replaced by its target below, so that children can be reported under the
  // link. Only one link is followed: the target's own link flag is not tested.
  cursor->reportedParentId = cursor->parentId;
  _tagDTBPRIMARY parent;
  uint32_t status = DtbClsReadPrimary(request, &cursor->parentId, &parent);
  if (status == 0 && (parent.flags & DTB_OBJ_LINK)) {
    cursor->parentId = parent.linkId;
    status = DtbClsReadPrimary(request, &cursor->parentId, &parent);
  }
  if (status != 0) return status;
  // Comes before the seek, so that the cursor is placed in the index as the load leaves it. The
  // load's result is dropped: after a failure the children already known are still listed.
  if ((cursor->options & DTB_GET_LOAD) && cursor->parentId.word[3] < DTB_OVERLAY_FIRST_ID) {
    DtbClsLoadObject(request, &cursor->parentId, cursor->options & 0x2);
    cursor->options &= ~DTB_GET_LOAD;
  }
  cursor->parentRecord = cursor->parentId.word[3];
  // 64 from the seek is no error here: the overlay may still have children, so the iteration goes
  // on.
  if ((status = PrvSeekFirstChild(cursor->nameCursor, cursor->parentRecord)) != 0 && status != 64)
    return status;
  cursor->positioned = 1;
  cursor->nextOverlayId = 0;
  cursor->state = DTB_CHILD_OVERLAY;
  return 0;
}

// The id of the next child in the iteration's order; 64 at the end.
uint32_t NextId(_tagDTBREQUEST* request, _tagDTBCURSOR* cursor, _tagGuid* id) {
  for (;;) {
    switch (cursor->state) {
      case DTB_CHILD_START:
        if (uint32_t status = Start(request, cursor)) return status;
        break;
      case DTB_CHILD_BEGIN_OVERLAY:
        cursor->nextOverlayId = 0;
        cursor->state = DTB_CHILD_OVERLAY;
        break;
      case DTB_CHILD_OVERLAY: {
        const _tagDTBPRIMARY* record =
            NextOverlayChild(request, cursor->parentRecord, cursor->nextOverlayId);
        if (!record) {
          cursor->state = DTB_CHILD_INDEX;
          break;
        }
        uint32_t recordId = OverlayRecordId(request, record);
        cursor->nextOverlayId = recordId + 1;
        DtbClsSetRecordId(recordId, record->serialNumber, id);
        return 0;
      }
      case DTB_CHILD_END_OVERLAY:
      case DTB_CHILD_INDEX: {
        _tagDTBNAMEKEY key;
        uint32_t value = 0;
        uint32_t status = SvcFindNextIndexKey(cursor->nameCursor, &key, &value);
        // Keys are sorted by parent first, so the first key of another parent ends the list.
        if (status == 0 && key.parentRecord != cursor->parentRecord) status = 64;
        if (status != 0) return status;
        // The root has no parent: its key sits under record id 0, where it
        // may itself lie. An object is never its own child.
        if (value == cursor->parentRecord) break;
        // Returned already by the overlay pass.
        if (PrvIsOverlayRequest(request) && PrvFindOverlayRecord(request->record, value)) break;
        DtbClsSetRecordId(value, key.serialNumber, id);
        return 0;
      }
      default:
        return 64;
    }
  }
}

}  // namespace

uint32_t PrvSeekFirstChild(uint64_t nameCursor, uint32_t parentRecord) {
  _tagDTBNAMEKEY key;
  // Containers sort first under a parent, so the key carries the container flag; without it the
  // seek would land behind them.
  PrvMakeNameKey(parentRecord, 0, DTB_OBJ_CONTAINER, 0, 0, "", &key);
  return SvcFindIndexSeek(nameCursor, &key);
}

uint32_t DtbClsGetFirstChildObject(_tagDTBREQUEST* request, uint64_t cursor, _tagGuid* parentId,
                                   uint32_t options, _tagDTBOBJECT* object) {
  uint64_t handle = 0;
  uint32_t status = PrvResolveCursor(request, cursor, &handle);
  if (status == 0) status = DtbClsNormalizeObjectId(request, parentId, options);
  if (status != 0) return status;
  _tagDTBCURSOR* record = nullptr;
  if ((status = SvcGetPointer(DTB_CURSOR_HANDLE_TYPE, handle, &record)) != 0) return status;
  record->options = options;
  record->parentId = *parentId;
  record->state = DTB_CHILD_START;
  // Put back before the call below, which takes the record again through the same handle.
  SvcPutPointer(DTB_CURSOR_HANDLE_TYPE, handle, &record);
  return DtbClsGetNextChildObject(request, handle, options, object);
}

uint32_t DtbClsGetNextChildObject(_tagDTBREQUEST* request, uint64_t cursor, uint32_t options,
                                  _tagDTBOBJECT* object) {
  uint64_t handle = 0;
  uint32_t status = PrvResolveCursor(request, cursor, &handle);
  if (status != 0) return status;
  _tagDTBCURSOR* record = nullptr;
  if ((status = SvcGetPointer(DTB_CURSOR_HANDLE_TYPE, handle, &record)) != 0) return status;
  for (;;) {
    _tagGuid id;
    if ((status = NextId(request, record, &id)) == 0)
      status = DtbClsGetObject(request, &id, options & ~(DTB_GET_LOAD | DTB_CHILD_HIDDEN), object);
    // An error finishes the cursor just as the end does: a further next call gives 64 until a
    // first call restarts the iteration.
    if (status != 0) {
      record->state = DTB_CHILD_FINISHED;
      break;
    }
    if ((object->flags & DTB_OBJ_HIDDEN) && !(options & DTB_CHILD_HIDDEN)) continue;
    if (!(object->flags & DTB_OBJ_FILTER_PASSED) && !(options & DTB_CHILD_UNFILTERED)) continue;
    object->parentId = record->reportedParentId;
    break;
  }
  SvcPutPointer(DTB_CURSOR_HANDLE_TYPE, handle, &record);
  return status;
}
