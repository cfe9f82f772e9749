// Ping (command 1) and instance control (command 6) of the support service
// 0x30000000: the client functions and the handlers the support driver's
// dispatch calls.
//
// Status codes: the request's status from SvcSubmitRequest; 36 a null
// record or a request shorter than its command; 3 an unknown control
// code; 105 stopping, starting or releasing the support library's own
// instance; the instance functions' and the profile's statuses.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/command_packet.h"
#include "sup/service/instance.h"

enum : uint32_t {
  SVC_SUP_COMMAND_PING = 1,
  SVC_SUP_COMMAND_CONTROL = 6,
  SVC_PING_LENGTH = 49,  // the header and one byte; the reply is the request
  SVC_CONTROL_VARIANTS = 20,
  SVC_CONTROL_RECORD_SIZE = 480,
  SVC_CONTROL_CODE_OFFSET = 48,
  SVC_CONTROL_REQUEST_RECORD_OFFSET = 52,
  SVC_CONTROL_REQUEST_LENGTH = 532,
  SVC_CONTROL_REPLY_LENGTH = 528,  // the header, then the record from byte 48
};
static_assert(SVC_CONTROL_VARIANTS * sizeof(_tagVariant) == SVC_CONTROL_RECORD_SIZE,
              "control record is 20 variants");

// Control codes; the instance codes take the target from variant 0 (type 14).
enum : uint32_t {
  SVC_CONTROL_QUERY = 0,  // variants 0-2: registration state, requested, delay (type 5)
  SVC_CONTROL_STOP = 1,
  SVC_CONTROL_START = 2,  // with the system configuration profile
  SVC_CONTROL_REGISTER = 3,
  SVC_CONTROL_RELEASE = 4,  // stop and release
};

// Sends a ping (49 bytes) on the connection and waits for its answer.
SVCAPI uint32_t SvcPing(uint64_t connection);
// Runs the control code on the peer with the caller's 480-byte record
// (20 variants); on success the reply's record replaces it, on failure it
// is left as it was.
SVCAPI uint32_t SvcControl(uint64_t connection, uint32_t code, _tagVariant* record);

// Handlers (instance, connection, command length, packet). Ping does
// nothing: 0. Control runs the request's code on its record and leaves the
// record after the header (command length 528); the control status.
SVCAPI uint32_t SvcPingService(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet);
SVCAPI uint32_t SvcControlService(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                                  _tagSYSCMD_HDR* packet);
