// The catalog object calls (commands 3 to 11, 31 and 61).
#include "dtb/client/object_calls.h"

#include <cstring>

#include "dtb/client/object_control.h"
#include "dtb/client/object_id.h"
#include "dtb/client/object_record.h"
#include "dtb/client/path.h"
#include "dtb/client/view_frame.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

// Sub-requests of two commands share this list, which is why values repeat: 0 is kChildFirst in
// command DTBCMD_CHILD_OBJECT but kCursorAllocate in DTBCMD_CURSOR. The last three are not
// sub-requests but a fixed object's number, a path index and a service status.
enum : uint32_t {
  kChildFirst = 0,
  kChildNext = 1,
  kCursorAllocate = 0,
  kCursorRelease = 1,
  kCursorPush = 2,
  kCursorPop = 3,
  kNetworkObject = DTB_FIXED_ROOT + 2,
  kFirstAddedComponent = 2,
  kStatusExists = 62,
};

// The record of a reply of commands 3 and 4; the caller's record is
// written only when the reply's record is whole.
uint32_t ReplyRecord(const DtbCommand& command, _tagDTBOBJECT* record) {
  // The payload length goes to EntCopyObjectInfo as the bound of the record, so it has to be read
  // before the copy.
  uint32_t payload = 0;
  uint32_t status = command.ReplyPayload(&payload);
  if (status != 0) return status;
  return EntCopyObjectInfo(record, command.As<_tagDTBRPL_OBJECT>()->record, payload);
}

uint32_t ChildObject(uint64_t view, uint32_t subRequest, uint64_t cursor, const _tagGuid* parentId,
                     uint32_t options, _tagDTBOBJECT* record) {
  // Only the first-child request needs a parent. A next-child request goes on from the position
  // the service keeps for the cursor, so its null parent is accepted.
  if (!record || (subRequest == kChildFirst && !parentId)) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* viewRecord, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_CHILD_OBJECT, sizeof(_tagDTBCMD_CHILD_OBJECT));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_CHILD_OBJECT>();
    request->subRequest = subRequest;
    request->view = viewRecord->serverView;
    request->cursor = cursor;
    // The parent field is part of the request either way, so a next-child request puts the invalid
    // id there instead of leaving the bytes unset.
    if (subRequest == kChildFirst)
      request->parentId = *parentId;
    else
      EntInvalidateObjectId(&request->parentId);
    request->options = options;
    status = command.Submit();
    if (status != 0) return status;
    return ReplyRecord(command, record);
  });
}

// Serves all four cursor sub-requests. The cursor is passed by pointer because allocation returns
// a handle through it; the other three send the handle and get back only a status.
uint32_t CursorCall(uint64_t view, uint32_t subRequest, uint64_t* cursor) {
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_CURSOR, sizeof(_tagDTBCMD_CURSOR));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_CURSOR>();
    request->subRequest = subRequest;
    request->view = record->serverView;
    request->cursor = *cursor;
    status = command.Submit();
    if (status != 0 || subRequest != kCursorAllocate) return status;
    uint32_t payload = 0;
    status = command.ReplyPayload(&payload);
    if (status != 0) return status;
    // A reply too short for the 8-byte handle is refused before *cursor is written, so the
    // caller's variable keeps its old value.
    if (payload < sizeof(uint64_t)) {
      Msg(DTB_TRACE, "Dtb: Cursor reply of %lu bytes holds no handle", payload);
      return uint32_t{SVC_BAD_ARGUMENT};
    }
    *cursor = command.As<_tagDTBRPL_HANDLE>()->handle;
    return 0u;
  });
}

// Commands with a view, an id, options and a trailing name or record.
uint32_t ObjectText(uint64_t view, uint32_t commandId, const _tagGuid* objectId, uint32_t options,
                    const void* trailing, uint32_t length, _tagGuid* replyId) {
  // Find, rename and update share this layout. For a find, objectId is the parent to search under
  // and replyId receives the match; rename and update pass a null replyId and finish with the
  // status. The callers have checked objectId and trailing for null.
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status =
        command.Allocate(commandId, offsetof(_tagDTBCMD_OBJECT_TEXT, trailing) + length);
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_OBJECT_TEXT>();
    request->view = record->serverView;
    request->objectId = *objectId;
    request->options = options;
    // The copy runs to exactly the length the command was allocated with, beyond the fixed part.
    // For names that length includes the NUL.
    memcpy(request->trailing, trailing, length);
    status = command.Submit();
    // The id is read only on success, so a failed find leaves the caller's id unchanged.
    if (status != 0 || !replyId) return status;
    return command.ReplyId(replyId);
  });
}

uint32_t RecordLength(const _tagDTBOBJECT* record, uint32_t* length) {
  // The name must end within its field before the record's length is taken, so that an
  // unterminated name from the caller is refused here and nothing is sent.
  if (memchr(record->name, 0, sizeof(record->name)) == nullptr) {
    Msg(DTB_TRACE, "Dtb: Object record's name has no end within %lu bytes",
        uint32_t{DTB_OBJECT_NAME_SIZE});
    return uint32_t{SVC_BAD_ARGUMENT};
  }
  return EntGetObjectLength(record, length);
}

}  // namespace

uint32_t EntGetObject(uint64_t view, const _tagGuid* objectId, uint32_t options,
                      _tagDTBOBJECT* record) {
  if (!objectId || !record) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* viewRecord, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_GET_OBJECT, sizeof(_tagDTBCMD_OBJECT));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_OBJECT>();
    request->view = viewRecord->serverView;
    request->objectId = *objectId;
    request->options = options;
    status = command.Submit();
    if (status != 0) return status;
    return ReplyRecord(command, record);
  });
}

uint32_t EntGetHostObject(uint64_t view, const _tagGuid* objectId, uint32_t options,
                          _tagDTBOBJECT* record) {
  _tagGuid host;
  // The host's id is looked up first and then its record fetched, so a failure of either step is
  // returned as it came. A null argument is not checked here; a null record is noticed by
  // EntGetObject after the lookup.
  uint32_t status = EntGetHostObjectId(view, objectId, &host);
  if (status != 0) return status;
  return EntGetObject(view, &host, options, record);
}

uint32_t EntGetFirstChildObjectEx(uint64_t view, uint64_t cursor, const _tagGuid* parentId,
                                  uint32_t options, _tagDTBOBJECT* record) {
  return ChildObject(view, kChildFirst, cursor, parentId, options, record);
}

uint32_t EntGetFirstChildObject(uint64_t view, const _tagGuid* parentId, uint32_t options,
                                _tagDTBOBJECT* record) {
  // Cursor 0 stands for no allocated cursor. EntGetNextChildObject sends the same 0, so these two
  // calls belong together, as do the Ex calls given one cursor handle.
  return ChildObject(view, kChildFirst, 0, parentId, options, record);
}

uint32_t EntGetNextChildObjectEx(uint64_t view, uint64_t cursor, uint32_t options,
                                 _tagDTBOBJECT* record) {
  // No parent is passed: the enumeration must have been started by a first-child call with the
  // same cursor.
  return ChildObject(view, kChildNext, cursor, nullptr, options, record);
}

uint32_t EntGetNextChildObject(uint64_t view, uint32_t options, _tagDTBOBJECT* record) {
  return ChildObject(view, kChildNext, 0, nullptr, options, record);
}

uint32_t EntAllocateCursor(uint64_t view, uint64_t* cursor) {
  if (!cursor) return SVC_BAD_ARGUMENT;
  return CursorCall(view, kCursorAllocate, cursor);
}

uint32_t EntReleaseCursor(uint64_t view, uint64_t cursor) {
  // The handle is a by-value parameter, so its address is that of a local copy; the caller's
  // variable still holds the released handle afterwards.
  return CursorCall(view, kCursorRelease, &cursor);
}

uint32_t EntPushCursor(uint64_t view, uint64_t cursor) {
  return CursorCall(view, kCursorPush, &cursor);
}

uint32_t EntPopCursor(uint64_t view, uint64_t cursor) {
  return CursorCall(view, kCursorPop, &cursor);
}

uint32_t EntFindObject(uint64_t view, const _tagGuid* parentId, const char* name, uint32_t options,
                       _tagGuid* objectId) {
  if (!parentId || !name || !objectId) return SVC_BAD_ARGUMENT;
  // One byte more than the name's length sends the NUL along, so the name "disk" takes 5 trailing
  // bytes.
  return ObjectText(view, DTBCMD_FIND_OBJECT, parentId, options, name, Utf8bytes(name) + 1,
                    objectId);
}

// Builds the same request as ObjectText but can't use it, because ObjectText reads the id only for
// status 0. Here the id is wanted for other statuses too: EntAddDtbPath goes on with it when the
// object exists already.
uint32_t EntAddObject(uint64_t view, const _tagGuid* parentId, uint32_t options,
                      const _tagDTBOBJECT* record, _tagGuid* objectId) {
  if (!parentId || !record) return SVC_BAD_ARGUMENT;
  uint32_t length = 0;
  // The record is measured before the view call, so a malformed one costs no exchange. Only the
  // measured length is sent, not the whole structure.
  uint32_t status = RecordLength(record, &length);
  if (status != 0) return status;
  return PrvEntViewCall(view, [&](_tagENTVIEW* viewRecord, DtbCommand& command) {
    uint32_t status =
        command.Allocate(DTBCMD_ADD_OBJECT, offsetof(_tagDTBCMD_OBJECT_TEXT, trailing) + length);
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_OBJECT_TEXT>();
    request->view = viewRecord->serverView;
    request->objectId = *parentId;
    request->options = options;
    memcpy(request->trailing, record, length);
    status = command.Submit();
    // A failed status doesn't return here; an objectId that was given is always written, with the
    // reply's id or with the invalid id.
    if (!objectId) return status;
    // The id travels whatever the status; only the id reply holds one (a
    // failed exchange leaves the longer request in the buffer).
    if (command.As<_tagSYSCMD_HDR>()->commandLength == sizeof(_tagDTBRPL_ID))
      *objectId = command.As<_tagDTBRPL_ID>()->objectId;
    else
      EntInvalidateObjectId(objectId);
    return status;
  });
}

// Adds a path's components one below the other, each becoming the parent of the next. Components 0
// and 1 are not added, as the walk starts below a fixed object. A path of 5 components sends adds
// for 2, 3 and 4; one of 2 or fewer sends nothing and returns 0 with the invalid id.
uint32_t EntAddDtbPath(uint64_t view, const _tagDTBPATH_HDR* path, const uint64_t* size,
                       _tagGuid* objectId) {
  if (!path) return SVC_BAD_ARGUMENT;
  _tagGuid parent;
  EntGetFixedObjectId(kNetworkObject, &parent);
  _tagGuid last;
  // Kept apart from parent so that the fixed starting object is never reported as the result when
  // nothing was added.
  EntInvalidateObjectId(&last);
  uint32_t status = 0;
  for (uint32_t index = kFirstAddedComponent; index < path->count && status == 0; ++index) {
    _tagDTBCOMP* component = nullptr;
    status = EntGetPathComponentPtr(path, index, &component);
    if (status != 0) break;
    // Clearing the whole record leaves 0 in the fields not set below, among them size for all
    // components but the last.
    _tagDTBOBJECT record{};
    record.classId = component->classId;
    record.subClassId = component->subClassId;
    record.nameType = component->nameType;
    Utf8ncpy(record.name, component->name, sizeof(record.name));
    // The size belongs to the object at the end of the path. With a count of 5 only index 4 gets
    // it.
    if (index + 1 == path->count && size) record.size = *size;
    _tagGuid added;
    status = EntAddObject(view, &parent, 0, &record, &added);
    // An object that exists already is no failure here, so the same path can be added again. The
    // id that came with status 62 then serves as the next parent.
    if (status == kStatusExists) status = 0;
    if (status == 0) parent = last = added;
  }
  // Written on failure as well: if components 2 and 3 went in and 4 failed, the caller gets the id
  // of 3 with the status of 4. Objects added before the failure are not removed.
  if (objectId) *objectId = last;
  return status;
}

uint32_t EntCopyObject(uint64_t view, const _tagGuid* parentId, const _tagGuid* objectId,
                       uint32_t options, _tagGuid* copyId) {
  if (!parentId || !objectId) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_COPY_OBJECT, sizeof(_tagDTBCMD_COPY_OBJECT));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_COPY_OBJECT>();
    request->view = record->serverView;
    request->parentId = *parentId;
    request->objectId = *objectId;
    request->options = options;
    // The field is sent with the rest of the structure, so it gets fixed contents.
    memset(request->unused, 0, sizeof(request->unused));
    status = command.Submit();
    // The copy's id is read only on success and only if wanted; otherwise *copyId is not touched.
    if (status != 0 || !copyId) return status;
    return command.ReplyId(copyId);
  });
}

uint32_t EntDeleteObject(uint64_t view, const _tagGuid* objectId, uint32_t options) {
  if (!objectId) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_DELETE_OBJECT, sizeof(_tagDTBCMD_DELETE_OBJECT));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_DELETE_OBJECT>();
    request->view = record->serverView;
    request->options = options;
    request->objectId = *objectId;
    return command.Submit();
  });
}

uint32_t EntDeleteObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds,
                           uint32_t options) {
  // Each id goes out as a delete command of its own, so the deletions don't form one unit: an
  // object deleted before another one fails stays deleted.
  return PrvEntForEachId(count, objectIds, [&](const _tagGuid* objectId) {
    return EntDeleteObject(view, objectId, options);
  });
}

uint32_t EntMoveObject(uint64_t view, const _tagGuid* parentId, const _tagGuid* objectId,
                       uint32_t options) {
  if (!parentId || !objectId) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_MOVE_OBJECT, sizeof(_tagDTBCMD_MOVE_OBJECT));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_MOVE_OBJECT>();
    request->view = record->serverView;
    // Both ids have the same type, so a mix-up would compile. The function takes the parent first,
    // while the request is filled here with the object first.
    request->objectId = *objectId;
    request->parentId = *parentId;
    request->options = options;
    return command.Submit();
  });
}

uint32_t EntRenameObject(uint64_t view, const _tagGuid* objectId, uint32_t options,
                         const char* name) {
  if (!objectId || !name) return SVC_BAD_ARGUMENT;
  // The null reply id makes ObjectText return the status without looking for an id in the reply.
  return ObjectText(view, DTBCMD_RENAME_OBJECT, objectId, options, name, Utf8bytes(name) + 1,
                    nullptr);
}

uint32_t EntUpdateObject(uint64_t view, const _tagGuid* objectId, uint32_t options,
                         const _tagDTBOBJECT* record) {
  if (!objectId || !record) return SVC_BAD_ARGUMENT;
  uint32_t length = 0;
  // As in EntAddObject, the record is checked and measured before anything is sent. The measured
  // length becomes the trailing length, and objectId names the object to change, not a parent.
  uint32_t status = RecordLength(record, &length);
  if (status != 0) return status;
  return ObjectText(view, DTBCMD_UPDATE_OBJECT, objectId, options, record, length, nullptr);
}

uint32_t EntLoadObject(uint64_t view, const _tagGuid* objectId, uint32_t options) {
  if (!objectId) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    // The request has the same layout as in EntGetObject, but no record is read from the reply;
    // the status is the whole result.
    uint32_t status = command.Allocate(DTBCMD_LOAD_OBJECT, sizeof(_tagDTBCMD_OBJECT));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_OBJECT>();
    request->view = record->serverView;
    request->objectId = *objectId;
    request->options = options;
    return command.Submit();
  });
}
