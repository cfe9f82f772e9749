// Object control: command 12 with 20 variants in and out.
#include "dtb/client/object_control.h"

#include <cstring>

#include "dtb/client/object_calls.h"
#include "dtb/client/view_frame.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace {

using Variants = _tagVariant[DTB_CONTROL_VARIANTS];

// Command 12; *returned is the number of variants copied back.
uint32_t Control(uint64_t view, const _tagGuid* objectId, uint32_t code, _tagVariant* variants,
                 uint32_t* returned) {
  *returned = 0;
  // The count is already 0 at this point, so a caller that reads it after a refused call finds no
  // results.
  if (!objectId || !variants) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_CONTROL_OBJECT, sizeof(_tagDTBCMD_CONTROL_OBJECT));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_CONTROL_OBJECT>();
    request->view = record->serverView;
    request->objectId = *objectId;
    request->code = code;
    // All 20 variants are copied whatever the control uses. The pointer carries no length, so the
    // caller's array must really have 20 entries.
    memcpy(request->arguments, variants, sizeof(Variants));
    status = command.Submit();
    // Results travel whatever the status, but only as far as the reply
    // holds them; a failed exchange leaves the request itself behind.
    uint32_t payload = 0;
    // A command length still equal to the request's is taken to mean that the buffer holds no
    // reply. The status then goes back with the count at 0 and the caller's array untouched.
    if (command.As<_tagSYSCMD_HDR>()->commandLength == sizeof(_tagDTBCMD_CONTROL_OBJECT) ||
        command.ReplyPayload(&payload) != 0)
      return status;
    // The division drops a variant that arrived only in part: a payload one byte short of 20
    // variants counts as 19.
    uint32_t count = payload / sizeof(_tagVariant);
    // The cap keeps a longer reply from running past the caller's 20 entries.
    if (count > DTB_CONTROL_VARIANTS) count = DTB_CONTROL_VARIANTS;
    if (count < DTB_CONTROL_VARIANTS)
      Msg(DTB_TRACE, "Dtb: Control reply of %lu bytes holds %lu of %lu variants", payload, count,
          uint32_t{DTB_CONTROL_VARIANTS});
    memcpy(variants, command.As<_tagDTBRPL_CONTROL_OBJECT>()->results, count * sizeof(_tagVariant));
    *returned = count;
    return status;
  });
}

// A named control: a zeroed array, variant 0 set when type is not 0.
uint32_t Named(uint64_t view, const _tagGuid* objectId, uint32_t code, uint32_t type = 0,
               uint64_t value = 0) {
  // Starting from zeros means that every variant the control does not set goes out as type 0 with
  // value 0.
  Variants variants{};
  variants[0].type = type;
  // A type 13 value fills only the first four bytes, which on a little-endian machine are the low
  // half of value; the bytes behind them stay 0. With type 0 the default value 0 is copied, so the
  // array remains all zeros.
  memcpy(variants[0].value.bytes, &value, type == DTB_VARIANT_U32 ? 4 : sizeof(value));
  uint32_t returned = 0;
  // The results and their count are dropped, as a named control reports only its status.
  return Control(view, objectId, code, variants, &returned);
}

// The id in the result's variant 0.
uint32_t ResultId(uint64_t view, const _tagGuid* objectId, uint32_t code, _tagGuid* out) {
  // Tested before anything is sent, so a null output costs no exchange with the service.
  if (!out) return SVC_BAD_ARGUMENT;
  Variants variants{};
  uint32_t returned = 0;
  uint32_t status = Control(view, objectId, code, variants, &returned);
  if (status != 0) return status;
  // Without this test a successful reply that holds no whole variant would hand out the zeroes of
  // the local array, which are the invalid id, as a good answer.
  if (returned == 0) return SVC_BAD_ARGUMENT;
  memcpy(out, variants[0].value.bytes, sizeof(*out));
  return 0;
}

// Binds the view to one of the single-object functions below, so that PrvEntForEachId only has to
// pass ids. An Ex form therefore does for each id just what its single form does.
template <typename Single>
uint32_t ForEach(uint64_t view, uint32_t count, const _tagGuid* objectIds, Single single) {
  return PrvEntForEachId(count, objectIds,
                         [&](const _tagGuid* objectId) { return single(view, objectId); });
}

// The opened-object fields of a view, read under a pin.
struct Opened {
  // 0 marks a plain view, which EntSaveObject refuses.
  uint32_t flag = 0;
  uint64_t serverView = 0;
  _tagGuid objectId{};
};

// Copies the fields out and gives the pin back before returning. The copies stay usable after
// that, so EntSaveObject holds no pin of its own while its command runs.
uint32_t PinOpened(uint64_t openedView, Opened* opened) {
  _tagENTVIEW* record = nullptr;
  uint32_t status = SvcGetPointer(DTB_HANDLE_VIEW, openedView, &record);
  if (status != 0) return status;
  opened->flag = record->openedObject;
  opened->serverView = record->serverView;
  opened->objectId = record->openedObjectId;
  SvcPutPointer(DTB_HANDLE_VIEW, openedView, &record);
  return 0;
}

}  // namespace

uint32_t EntControlObject(uint64_t view, const _tagGuid* objectId, uint32_t code,
                          _tagVariant* variants) {
  // The count stays here: the caller learns the status, but not how many entries of its array came
  // from the reply.
  uint32_t returned = 0;
  return Control(view, objectId, code, variants, &returned);
}

uint32_t EntRunObject(uint64_t view, const _tagGuid* objectId) {
  // Nothing in this record is used; only the status of the read decides whether the run control
  // follows.
  _tagDTBOBJECT scratch;
  uint32_t status = EntGetObject(view, objectId, 0, &scratch);
  if (status != 0) return status;
  return Named(view, objectId, DTB_CONTROL_RUN);
}

uint32_t EntStopObject(uint64_t view, const _tagGuid* objectId) {
  return Named(view, objectId, DTB_CONTROL_STOP);
}

// The code travels as variant 0 with type 13. EntStopObject sends the same control with type 0
// there, so a ccode of 0 still differs from a stop without one.
uint32_t EntStopObjectWithCcode(uint64_t view, const _tagGuid* objectId, uint32_t ccode) {
  return Named(view, objectId, DTB_CONTROL_STOP, DTB_VARIANT_U32, ccode);
}

uint32_t EntPauseObject(uint64_t view, const _tagGuid* objectId) {
  return Named(view, objectId, DTB_CONTROL_PAUSE);
}

uint32_t EntContinueObject(uint64_t view, const _tagGuid* objectId) {
  return Named(view, objectId, DTB_CONTROL_CONTINUE);
}

uint32_t EntRunObjectSchedule(uint64_t view, const _tagGuid* objectId) {
  return Named(view, objectId, DTB_CONTROL_RUN_SCHEDULE);
}

uint32_t EntPauseObjectSchedule(uint64_t view, const _tagGuid* objectId) {
  return Named(view, objectId, DTB_CONTROL_PAUSE_SCHEDULE);
}

uint32_t EntContinueObjectSchedule(uint64_t view, const _tagGuid* objectId) {
  return Named(view, objectId, DTB_CONTROL_CONTINUE_SCHEDULE);
}

// The single form reads each object before it runs it, so a list of 3 ids takes up to 6 commands.
uint32_t EntRunObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds) {
  return ForEach(view, count, objectIds, EntRunObject);
}

uint32_t EntStopObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds) {
  return ForEach(view, count, objectIds, EntStopObject);
}

uint32_t EntPauseObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds) {
  return ForEach(view, count, objectIds, EntPauseObject);
}

uint32_t EntContinueObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds) {
  return ForEach(view, count, objectIds, EntContinueObject);
}

uint32_t EntRunObjectScheduleEx(uint64_t view, uint32_t count, const _tagGuid* objectIds) {
  return ForEach(view, count, objectIds, EntRunObjectSchedule);
}

uint32_t EntPauseObjectScheduleEx(uint64_t view, uint32_t count, const _tagGuid* objectIds) {
  return ForEach(view, count, objectIds, EntPauseObjectSchedule);
}

uint32_t EntContinueObjectScheduleEx(uint64_t view, uint32_t count, const _tagGuid* objectIds) {
  return ForEach(view, count, objectIds, EntContinueObjectSchedule);
}

uint32_t EntGetHostObjectId(uint64_t view, const _tagGuid* objectId, _tagGuid* hostId) {
  return ResultId(view, objectId, DTB_CONTROL_HOST_ID, hostId);
}

uint32_t EntGetTargetObjectId(uint64_t view, const _tagGuid* objectId, _tagGuid* targetId) {
  return ResultId(view, objectId, DTB_CONTROL_TARGET_ID, targetId);
}

// Sends the same control code, 2, as EntGetTargetObjectId.
uint32_t EntGetLinkObjectId(uint64_t view, const _tagGuid* objectId, _tagGuid* linkId) {
  return ResultId(view, objectId, DTB_CONTROL_TARGET_ID, linkId);
}

// Works in three steps: take the context from the given view, have the service open the object,
// then connect a new client view to the server view named in the reply.
uint32_t EntOpenObject(uint64_t view, const _tagGuid* objectId, uint64_t* openedView) {
  if (!objectId || !openedView) return SVC_BAD_ARGUMENT;
  _tagENTVIEW* record = nullptr;
  uint32_t status = SvcGetPointer(DTB_HANDLE_VIEW, view, &record);
  if (status != 0) return status;
  // The context has to be copied while the pin is held, because the record is not to be read once
  // it is given back.
  uint64_t context = record->context;
  SvcPutPointer(DTB_HANDLE_VIEW, view, &record);

  Variants variants{};
  uint32_t returned = 0;
  status = Control(view, objectId, DTB_CONTROL_OPEN, variants, &returned);
  if (status != 0) return status;
  // A reply without variant 0 names no server view, and going on would connect a view to handle 0.
  if (returned == 0) return SVC_BAD_ARGUMENT;
  // Only the low half travels back; the service's lookup takes a high half
  // of 0.
  uint64_t serverView = variants[0].value.u64.low;
  // The result of the connect is the result of the open, and *openedView is left for it to write.
  return EntConnectView(context, serverView, 1, objectId, openedView);
}

// One handle is enough, as the opened view's record holds both the object's id and the server
// view. The latter goes out as variant 0 with type 14.
uint32_t EntSaveObject(uint64_t openedView) {
  Opened opened;
  uint32_t status = PinOpened(openedView, &opened);
  if (status != 0) return status;
  if (opened.flag == 0) return SVC_BAD_ARGUMENT;
  return Named(openedView, &opened.objectId, DTB_CONTROL_SAVE, DTB_VARIANT_HANDLE,
               opened.serverView);
}

uint32_t EntCloseObject(uint64_t view, uint64_t openedView) {
  _tagENTVIEW* record = nullptr;
  uint32_t status = SvcGetPointer(DTB_HANDLE_VIEW, openedView, &record);
  // A handle that does not resolve ends the call here, with no control sent and no view released.
  if (status != 0) return status;
  if (record->openedObject == 0) {
    status = SVC_BAD_ARGUMENT;
  } else {
    // The id is passed by its address inside the record, so the pin must last until this call
    // returns. The server view is also read here, before it is cleared below.
    status = Named(view, &record->openedObjectId, DTB_CONTROL_CLOSE, DTB_VARIANT_HANDLE,
                   record->serverView);
    // The service released the server view with the object, whatever the
    // close's outcome; the view's own release must not send one.
    record->state = 0;
    record->openedObject = 0;
    record->serverView = 0;
  }
  // The pin goes back only after the fields are cleared, and before the view is released, so that
  // the release finds them at 0.
  SvcPutPointer(DTB_HANDLE_VIEW, openedView, &record);
  EntReleaseView(openedView);
  // This is the status of the close, or 36 for a plain view; the outcome of the release does not
  // change it.
  return status;
}
