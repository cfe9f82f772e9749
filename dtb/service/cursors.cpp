/*
 * Keeps catalog cursors as handle-table records that pair a name-index cursor with a
 * property-index cursor. Allocation builds both and marks the handle ready last; release takes the
 * handle out of use first and the parts after it. Push and pop store the iteration fields
 * alongside the name-index position, so a nested walk can borrow a cursor and hand it back where
 * it stood. Both reach the record through PinnedCursor, and savedLevels counts the positions there
 * are to restore.
 */
#include "dtb/service/cursors.h"

#include <cstring>

#include "dtb/service/pinned_cursor.h"
#include "dtb/service/service_state.h"
#include "dtb/service/views.h"
#include "sup/core/handle_table.h"
#include "sup/file/index_file.h"

namespace {

enum : uint32_t { kSavedValues = 6, kTypeU32 = 5, kTypeId = 12 };

_tagVariant U32(uint32_t value) {
  _tagVariant v = {};
  v.type = kTypeU32;
  v.value.u32 = value;
  return v;
}

_tagVariant Id(const _tagGuid& id) {
  _tagVariant v = {};
  v.type = kTypeId;
  memcpy(v.value.bytes, &id, sizeof(id));
  return v;
}

// The reverse of Id. The type tag is not checked, so the caller must know that the variant holds
// an id.
_tagGuid IdOf(const _tagVariant& v) {
  _tagGuid id;
  memcpy(&id, v.value.bytes, sizeof(id));
  return id;
}

}  // namespace

uint32_t PrvCheckCursorOwner(uint64_t connection, uint64_t cursor) {
  _tagDTBCURSOR* record = nullptr;
  uint32_t status = SvcGetPointer(DTB_CURSOR_HANDLE_TYPE, cursor, &record);
  if (status != 0) return status;
  // The owner is copied while the pointer is held; once it is put back the record may be released.
  const uint64_t owner = record->connection;
  SvcPutPointer(DTB_CURSOR_HANDLE_TYPE, cursor, &record);
  // Any peer could name any cursor.
  if (owner != connection && !PrvIsInProcessConnection(connection)) return DTB_STATUS_UNKNOWN_VIEW;
  return 0;
}

// A null request counts as connection 0 in the owner check. The view's own cursor is taken without
// that check, since it comes from the request's record and not from the caller.
uint32_t PrvResolveCursor(_tagDTBREQUEST* request, uint64_t cursor, uint64_t* handle) {
  if (cursor) {
    if (uint32_t status = PrvCheckCursorOwner(request ? request->connection : 0, cursor))
      return status;
    *handle = cursor;
    return 0;
  }
  if (!request || !request->record) return 36;
  *handle = request->record->cursor;
  return 0;
}

// The output stays 0 until every step has succeeded, so a caller never sees a half-built cursor.
// Connection 0 makes a cursor with no owning handle.
uint32_t DtbClsAllocateCursor(uint64_t connection, uint64_t* cursor) {
  *cursor = 0;
  uint64_t handle = 0;
  void* data = nullptr;
  uint32_t status = SvcAllocateResource(DTB_CURSOR_HANDLE_TYPE, sizeof(_tagDTBCURSOR),
                                        "Dtb: Cursor", &handle, &data);
  if (status != 0) return status;
  _tagDTBCURSOR* record = static_cast<_tagDTBCURSOR*>(data);
  record->connection = connection;
  const DtbServiceState& state = DtbState();
  status = SvcAllocateIndexCursor(state.files[DTB_FILE_NAME_INDEX], &record->nameCursor);
  if (status == 0)
    status = SvcAllocateIndexCursor(state.files[DTB_FILE_PROPERTY_INDEX], &record->propertyCursor);
  if (status == 0 && connection)
    status = SvcSetOwner(DTB_CURSOR_HANDLE_TYPE, handle, HANDLE_TYPE_CONNECTION, connection);
  // Readiness comes last: both index cursors and the owner are in place before the handle can be
  // used.
  if (status == 0) status = SvcSetResourceReady(DTB_CURSOR_HANDLE_TYPE, handle);
  // The index cursors' handles live in the record, so they are released before the record is.
  if (status != 0) {
    if (record->nameCursor) SvcReleaseIndexCursor(record->nameCursor);
    if (record->propertyCursor) SvcReleaseIndexCursor(record->propertyCursor);
    SvcReleaseResource(DTB_CURSOR_HANDLE_TYPE, handle);
    return status;
  }
  *cursor = handle;
  return 0;
}

uint32_t DtbClsReleaseCursor(uint64_t cursor) {
  void* data = nullptr;
  // Once this succeeds no call holds the record, so its index cursors can be taken down.
  uint32_t status = DtbClsSetResourceNotReadyWithDispatch(DTB_CURSOR_HANDLE_TYPE, cursor, &data);
  if (status != 0) return status;
  _tagDTBCURSOR* record = static_cast<_tagDTBCURSOR*>(data);
  SvcReleaseIndexCursor(record->nameCursor);
  SvcReleaseIndexCursor(record->propertyCursor);
  return SvcReleaseResource(DTB_CURSOR_HANDLE_TYPE, cursor);
}

uint32_t DtbClsPushPosition(_tagDTBREQUEST* request, uint64_t cursor) {
  PinnedCursor record(request, cursor);
  uint32_t status = record.status();
  if (status != 0) return status;
  // The index layer saves nothing for an unpositioned cursor, which would
  // leave the next pop restoring an older level.
  if (!record->positioned) {
    // The key itself is not wanted, only the position that finding it leaves. If no first key can
    // be found the push fails and savedLevels stays as it was.
    uint8_t key[SYSIDX_MAX_KEY];
    if ((status = SvcFindFirstIndexKey(record->nameCursor, key, nullptr)) != 0) return status;
    record->positioned = 1;
  }
  // The pop reads these back by place, so the order here and there must change together, along
  // with kSavedValues.
  const _tagVariant values[kSavedValues] = {U32(record->state),        U32(record->nextOverlayId),
                                            U32(record->parentRecord), Id(record->reportedParentId),
                                            Id(record->parentId),      U32(record->options)};
  if ((status = SvcFindIndexPushPosition(record->nameCursor, kSavedValues, values)) != 0)
    return status;
  // Counted only after the index layer has saved the position: from 0, one push gives 1 and its
  // pop gives 0 again, while a failed push adds nothing.
  ++record->savedLevels;
  if (record->monitor) record->monitor(0, record->monitorContext);
  return 0;
}

uint32_t DtbClsPopPosition(_tagDTBREQUEST* request, uint64_t cursor) {
  PinnedCursor record(request, cursor);
  uint32_t status = record.status();
  if (status != 0) return status;
  // Refused before the index layer is asked, so an unpaired pop leaves the cursor's fields alone.
  if (record->savedLevels == 0) return 64;
  _tagVariant values[kSavedValues] = {};
  if ((status = SvcFindIndexPopPosition(record->nameCursor, kSavedValues, values)) != 0)
    return status;
  --record->savedLevels;
  record->state = values[0].value.u32;
  record->nextOverlayId = values[1].value.u32;
  record->parentRecord = values[2].value.u32;
  record->reportedParentId = IdOf(values[3]);
  record->parentId = IdOf(values[4]);
  record->options = values[5].value.u32;
  if (record->monitor) record->monitor(1, record->monitorContext);
  return 0;
}

// A null callback turns monitoring off. The context's three words are copied, so the caller's
// array need not outlive the call; a null context stores zeros.
uint32_t DtbClsSetMonitoredCursorCallback(uint64_t cursor, DTB_CURSOR_MONITOR callback,
                                          const uint64_t* context) {
  PinnedCursor record(cursor);
  if (uint32_t status = record.status()) return status;
  record->monitor = callback;
  if (context)
    memcpy(record->monitorContext, context, sizeof(record->monitorContext));
  else
    memset(record->monitorContext, 0, sizeof(record->monitorContext));
  return 0;
}
