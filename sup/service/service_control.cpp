// Ping and instance control of the support service, both sides.
#include "sup/service/service_control.h"

#include <cstring>

#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"
#include "sup/service/registration.h"
#include "sup/service/service_registry.h"
#include "sup/trace/trace.h"

namespace {

uint8_t* Bytes(_tagSYSCMD_HDR* packet) { return reinterpret_cast<uint8_t*>(packet); }

// Sets only the type and the 32-bit member; the variant's other bytes stay as the request brought
// them.
void SetUlong(_tagVariant* variant, uint32_t value) {
  variant->type = VARIANT_ULONG;
  variant->value.u32 = value;
}

// The support library's own instance cannot be stopped, started or
// released from outside: its process would lose its service.
uint32_t RunOnInstance(uint32_t code, const _tagVariant& target) {
  uint64_t handle = VariantQword(target);
  // Checked before the switch, so the refusal covers stop, start and release alike.
  if (handle == SvcGetGlobalDataEx()->supInstance) return SVC_NOT_SUPPORTED;
  switch (code) {
    case SVC_CONTROL_STOP:
      return SvcStopInstance(handle);
    case SVC_CONTROL_RELEASE:
      return SvcStopAndReleaseInstance(handle);
    // Only the start code gets here, because RunControl passes on no others. The profile is opened
    // just for this call.
    default: {
      uint64_t profile = 0;
      uint32_t status = SvcOpenSystemProfile(&profile);
      if (status != SVC_OK) return status;
      status = SvcStartInstance(handle, profile);
      // Closed whether or not the start worked; the start's status is the one returned.
      SvcCloseSystemProfile(profile);
      return status;
    }
  }
}

// Works on the record in place: a query overwrites variants 0 to 2, the other codes leave the
// record alone, and the caller sends it back either way.
uint32_t RunControl(uint32_t code, _tagVariant* record) {
  switch (code) {
    case SVC_CONTROL_QUERY: {
      uint32_t state = 0, requested = 0, delay = 0;
      PrvGetRegistrationState(&state, &requested, &delay);
      SetUlong(&record[0], state);
      SetUlong(&record[1], requested);
      SetUlong(&record[2], delay);
      return SVC_OK;
    }
    case SVC_CONTROL_STOP:
    case SVC_CONTROL_START:
    case SVC_CONTROL_RELEASE:
      return RunOnInstance(code, record[0]);
    case SVC_CONTROL_REGISTER:
      SvcUpdateRegistration();
      return SVC_OK;
    default:
      Msg(CRITICAL, "Sup: Unknown instance control code %lu", code);
      return SVC_NOT_INITIALISED;
  }
}

}  // namespace

uint32_t SvcPing(uint64_t connection) {
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status = SvcAllocateCommand(connection, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_PING,
                                       SVC_PING_LENGTH, &packet);
  if (status != SVC_OK) return status;
  // The single byte after the 48-byte header, which makes up the ping's length of 49.
  Bytes(packet)[SYS_CMD_HEADER_LENGTH] = 0;
  status = SvcSubmitRequest(connection, &packet);
  SvcReleaseCommand(connection);
  return status;
}

uint32_t SvcControl(uint64_t connection, uint32_t code, _tagVariant* record) {
  if (!record) return SVC_BAD_ARGUMENT;
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status = SvcAllocateCommand(connection, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_CONTROL,
                                       SVC_CONTROL_REQUEST_LENGTH, &packet);
  if (status != SVC_OK) return status;
  // Copied bytewise because the record's place is unaligned: the code fills bytes 48 to 51 and the
  // record bytes 52 to 531, together 532.
  memcpy(Bytes(packet) + SVC_CONTROL_CODE_OFFSET, &code, sizeof(code));
  memcpy(Bytes(packet) + SVC_CONTROL_REQUEST_RECORD_OFFSET, record, SVC_CONTROL_RECORD_SIZE);
  // The packet pointer goes in by address and the reply is read through it afterwards, so keep no
  // other pointer into the packet across this call.
  status = SvcSubmitRequest(connection, &packet);
  if (status == SVC_OK) {
    // A full reply is 48 + 480 = 528 bytes. One of 527 is refused here, before the caller's record
    // is touched.
    if (packet->commandLength < SVC_CONTROL_REPLY_LENGTH) {
      Msg(CRITICAL, "Sup: Control reply of %lu bytes is shorter than its record",
          packet->commandLength);
      status = SVC_BAD_ARGUMENT;
    } else {
      memcpy(record, Bytes(packet) + SYS_CMD_HEADER_LENGTH, SVC_CONTROL_RECORD_SIZE);
    }
  }
  // Comes after the reply has been copied out, and also runs when the request failed.
  SvcReleaseCommand(connection);
  return status;
}

uint32_t SvcPingService(_tagSYSINS*, uint64_t, uint32_t, _tagSYSCMD_HDR*) { return SVC_OK; }

uint32_t SvcControlService(_tagSYSINS*, uint64_t, uint32_t length, _tagSYSCMD_HDR* packet) {
  if (!packet) return SVC_BAD_ARGUMENT;
  // Must precede the copies below, which read up to byte 531 of the packet.
  if (length < SVC_CONTROL_REQUEST_LENGTH) {
    Msg(CRITICAL, "Sup: Control request of %lu bytes is shorter than %lu", length,
        static_cast<uint32_t>(SVC_CONTROL_REQUEST_LENGTH));
    return SVC_BAD_ARGUMENT;
  }
  // The record sits at byte 52 of the request, off its alignment: worked on
  // in a copy.
  uint32_t code = 0;
  _tagVariant record[SVC_CONTROL_VARIANTS];
  memcpy(&code, Bytes(packet) + SVC_CONTROL_CODE_OFFSET, sizeof(code));
  memcpy(record, Bytes(packet) + SVC_CONTROL_REQUEST_RECORD_OFFSET, sizeof(record));
  uint32_t status = RunControl(code, record);
  // The reply's record starts at byte 48, four bytes earlier than in the request, and so
  // overwrites the control code. It is written on failure too, with the status telling the
  // outcome.
  memcpy(Bytes(packet) + SYS_CMD_HEADER_LENGTH, record, sizeof(record));
  packet->commandLength = SVC_CONTROL_REPLY_LENGTH;
  return status;
}
