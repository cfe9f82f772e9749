// Property calls (commands 14 to 16).
#include "dtb/client/property_calls.h"

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/client/view_frame.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace {

// Writes the field in both cases, so a request does not depend on what the command buffer held
// before.
void SecondId(const _tagGuid* secondId, _tagGuid* field) {
  if (secondId)
    *field = *secondId;
  else
    EntInvalidateObjectId(field);
}

}  // namespace

uint32_t EntGetPropertyEx(uint64_t view, const _tagGuid* objectId, const _tagGuid* secondId,
                          uint32_t propertyId, uint32_t size, uint32_t options, uint32_t* length,
                          void* buffer) {
  // A null buffer is accepted with size 0; such a call can succeed only for an empty value.
  if (!objectId || (!buffer && size != 0)) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_GET_PROPERTY, sizeof(_tagDTBCMD_GET_PROPERTY));
    if (status != 0) return status;
    // Request and reply share the command's buffer: this pointer is for filling in the request,
    // and after Submit the same memory is read as the reply.
    auto* request = command.As<_tagDTBCMD_GET_PROPERTY>();
    request->view = static_cast<uint32_t>(record->serverView);
    request->objectId = *objectId;
    SecondId(secondId, &request->secondId);
    request->propertyId = propertyId;
    request->options = options;
    request->bufferSize = size;
    status = command.Submit();
    uint32_t payload = 0;
    if (status == 0) status = command.ReplyPayload(&payload);
    if (status != 0) return status;
    const auto* reply = command.As<_tagDTBRPL_DATA>();
    // The payload is compared with the length field first, so that reply->length is read only when
    // present and the subtraction cannot wrap. With a 4-byte length field, a payload of 12 allows
    // a value of at most 8 bytes.
    if (payload < sizeof(reply->length) || reply->length > payload - sizeof(reply->length)) {
      Msg(DTB_TRACE, "Dtb: Property %lu reply of %lu bytes claims a value of %lu", propertyId,
          payload, payload < sizeof(reply->length) ? 0u : reply->length);
      // The return type of the lambda is deduced, so each return has to yield uint32_t; the braces
      // convert the constant.
      return uint32_t{SVC_BAD_ARGUMENT};
    }
    // A value that is too long is refused rather than cut. *length stays unwritten here, so the
    // caller does not learn the size needed.
    if (reply->length > size) {
      Msg(DTB_TRACE, "Dtb: Property %lu value of %lu bytes does not fit a buffer of %lu",
          propertyId, reply->length, size);
      return uint32_t{SVC_TEXT_TOO_LONG};
    }
    // The buffer may be null when the value is empty, hence the test before the copy.
    if (reply->length != 0) memcpy(buffer, reply->data, reply->length);
    if (length) *length = reply->length;
    return 0u;
  });
}

uint32_t EntGetProperty(uint64_t view, const _tagGuid* objectId, uint32_t propertyId, uint32_t size,
                        uint32_t options, void* buffer) {
  // Without a length result the caller cannot tell a shorter value from a full one; bytes past the
  // value's end keep their old content.
  return EntGetPropertyEx(view, objectId, nullptr, propertyId, size, options, nullptr, buffer);
}

uint32_t EntPutPropertyEx(uint64_t view, const _tagGuid* objectId, const _tagGuid* secondId,
                          uint32_t propertyId, uint32_t length, uint32_t options,
                          const void* value) {
  // The value follows the fixed fields directly, so the command is this offset plus the value's
  // length.
  const uint32_t fixed = offsetof(_tagDTBCMD_PUT_PROPERTY, value);
  // The last test keeps fixed + length from wrapping. If fixed were 64, a length of 0xFFFFFFF0
  // would wrap to 0x30, and the copy below would run far past the allocated command.
  if (!objectId || (!value && length != 0) || length > UINT32_MAX - fixed) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_PUT_PROPERTY, fixed + length);
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_PUT_PROPERTY>();
    request->view = record->serverView;
    request->objectId = *objectId;
    SecondId(secondId, &request->secondId);
    request->propertyId = propertyId;
    request->options = options;
    request->length = length;
    if (length != 0) memcpy(request->value, value, length);
    return command.Submit();
  });
}

uint32_t EntPutProperty(uint64_t view, const _tagGuid* objectId, uint32_t propertyId,
                        uint32_t length, uint32_t options, const void* value) {
  return EntPutPropertyEx(view, objectId, nullptr, propertyId, length, options, value);
}

uint32_t EntDeleteProperties(uint64_t view, const _tagGuid* objectId, uint32_t options,
                             uint32_t firstId, uint32_t lastId) {
  if (!objectId) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    // The service would take handle 0 for its global view.
    if (record->serverView == 0) return uint32_t{SVC_BAD_ARGUMENT};
    uint32_t status =
        command.Allocate(DTBCMD_DELETE_PROPERTIES, sizeof(_tagDTBCMD_DELETE_PROPERTIES));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_DELETE_PROPERTIES>();
    request->view = record->serverView;
    request->objectId = *objectId;
    request->options = options;
    request->firstId = firstId;
    request->lastId = lastId;
    return command.Submit();
  });
}

uint32_t EntDeleteProperty(uint64_t view, const _tagGuid* objectId, uint32_t options,
                           uint32_t propertyId) {
  // A range whose two ends are equal covers just one id: 7 becomes [7, 7].
  return EntDeleteProperties(view, objectId, options, propertyId, propertyId);
}
