/*
 * Names packet types, fills and reads header fields and keeps the limit on command lengths.
 * PrvReadCommandSettings stores the configured limit in the global record, PrvGetMaxCommandLength
 * reads it from there and PrvCheckCommandLength applies it, also for SvcSetCommandLength. A limit
 * of 0 in the record means that none has been stored, and the default holds.
 */
#include "sup/net/command_packet.h"

#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

const char* SvcGetSessionPacketTypeDescription(uint32_t type) {
  switch (type) {
    case SYS_PKT_COMMAND_REQUEST:
      return "COMMAND REQUEST";
    case SYS_PKT_COMMAND_REPLY:
      return "COMMAND REPLY";
    case SYS_PKT_CONNECT_REPLY:
      return "CONNECT REPLY";
    case SYS_PKT_CONNECT_REQUEST:
      return "CONNECT REQUEST";
    case SYS_PKT_CONNECT_HUP:
      return "CONNECT HUP";
    case SYS_PKT_SESSION_HUP:
      return "SESSION HUP";
    case SYS_PKT_ACK:
      return "ACK";
    case SYS_PKT_SESSION_REPAIR_REQUEST:
      return "SESSION REPAIR REQUEST";
    case SYS_PKT_SESSION_REPAIR_REPLY:
      return "SESSION REPAIR REPLY";
    // Types 2877 and 2883 to 2885 have no case above and end here too.
    default:
      return "UNKNOWN";
  }
}

uint32_t SvcSetCommandHeader(_tagSYSCMD_HDR* packet, uint32_t serviceId, uint32_t commandId) {
  if (packet == nullptr) return SVC_BAD_ARGUMENT;
  // The length, sequence and checksum fields keep their old values, so whoever reuses a packet
  // must set them separately.
  packet->type = SYS_PKT_COMMAND_REQUEST;
  packet->packetFlags = 0;
  packet->serviceId = serviceId;
  packet->commandId = commandId;
  packet->ccode = 0;
  return SVC_OK;
}

uint32_t SvcSetCommandLength(_tagSYSCMD_HDR* packet, uint32_t length) {
  if (packet == nullptr) return SVC_BAD_ARGUMENT;
  // Raised before the check, so 0 becomes 48, a header without data, instead of being refused.
  if (length < SYS_CMD_HEADER_LENGTH) length = SYS_CMD_HEADER_LENGTH;
  uint32_t status = PrvCheckCommandLength(length);
  if (status != SVC_OK) return status;
  packet->commandLength = length;
  return SVC_OK;
}

uint32_t SvcGetCommandLength(const _tagSYSCMD_HDR* packet, uint32_t* length) {
  if (packet == nullptr || length == nullptr) return SVC_BAD_ARGUMENT;
  *length = packet->commandLength;
  return SVC_OK;
}

uint32_t PrvGetMaxCommandLength() {
  uint32_t max = SvcGetGlobalDataEx()->maxCommandLength;
  return max != 0 ? max : SYS_DEFAULT_MAX_COMMAND_LENGTH;
}

uint32_t PrvCheckCommandLength(uint32_t length) {
  const uint32_t max = PrvGetMaxCommandLength();
  if (length >= SYS_CMD_HEADER_LENGTH && length <= max) return SVC_OK;
  Msg(CRITICAL, "Ses: Command length %lu refused, it must lie within %lu and %lu", length,
      static_cast<uint32_t>(SYS_CMD_HEADER_LENGTH), max);
  return SVC_BAD_ARGUMENT;
}

uint32_t PrvReadCommandSettings(uint64_t profile) {
  // Preset, so that max is defined even if the profile call writes nothing.
  uint32_t max = SYS_DEFAULT_MAX_COMMAND_LENGTH;
  SvcGetProfileDword(profile, "configuration", "maxCommandLength", SYS_DEFAULT_MAX_COMMAND_LENGTH,
                     &max);
  // A limit below 48 would make PrvCheckCommandLength refuse every packet, even a bare header.
  if (max < SYS_CMD_HEADER_LENGTH) {
    Msg(CRITICAL, "Sup: Bad value for configuration key maxCommandLength: %lu, using %lu", max,
        static_cast<uint32_t>(SYS_DEFAULT_MAX_COMMAND_LENGTH));
    max = SYS_DEFAULT_MAX_COMMAND_LENGTH;
  }
  SvcGetGlobalDataEx()->maxCommandLength = max;
  return SVC_OK;
}
