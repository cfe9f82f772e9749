// Status codes of the function layer: one numbering for every function,
// 0 = success.
#pragma once

#include <cstdint>

enum : uint32_t {
  SVC_OK = 0,
  SVC_END_OF_ENUM = 2,
  SVC_NOT_INITIALISED = 3,  // also: not the owner
  SVC_BAD_HANDLE = 4,       // unknown or stale handle
  SVC_WRONG_HANDLE_TYPE = 5,
  SVC_HANDLE_TABLE_FULL = 6,
  SVC_HANDLE_READY = 7,
  SVC_HANDLE_NOT_READY = 8,
  SVC_NOT_TRACKED = 11,  // not a tracked memory block
  SVC_NOT_FOUND_IN_LIST = 13,
  SVC_OUT_OF_MEMORY = 14,
  SVC_POOL_NOT_RUNNING = 23,
  SVC_WORK_CANCELLED = 24,
  SVC_NO_WILDCARD_MATCH = 28,
  SVC_CATALOGUE_NOT_OPEN = 29,
  SVC_BAD_ARGUMENT = 36,        // bad argument, bad index or not supported
  SVC_CONNECTION_INVALID = 43,  // bad connection handle, or the connection is dead
  SVC_SOCKET_CREATE_FAILED = 45,
  SVC_BIND_FAILED = 46,
  SVC_CONNECTION_CLOSED = 47,  // closed by the peer, or the socket is no longer open
  SVC_LISTEN_FAILED = 48,
  SVC_ACCEPT_FAILED = 49,
  SVC_CONNECT_FAILED = 50,
  SVC_SOCKET_ERROR = 51,
  SVC_SOCKET_WAIT_FAILED = 52,  // wait timed out or failed
  SVC_SOCKET_OPTION_FAILED = 53,
  SVC_WOULD_BLOCK = 54,
  SVC_ADDRESS_IN_USE = 56,
  SVC_UNEXPECTED_PACKET = 55,   // a packet of another type than the exchange expects
  SVC_ADDRESS_UNRESOLVED = 57,  // name or address cannot be resolved
  SVC_SERVICE_TABLE_FULL = 58,
  SVC_SERVICE_NOT_REGISTERED = 59,
  SVC_NOT_FOUND = 64,
  SVC_QUEUE_ABORTED = 66,
  SVC_END_OF_DATA = 67,
  SVC_NO_HANDLER_SLOT = 93,
  SVC_TEXT_TOO_LONG = 96,
  SVC_NOT_SUPPORTED = 105,
  SVC_BAD_REVISION = 128,  // the peer speaks neither protocol revision 259 nor 256
  SVC_OS_FAILURE = 122,
  SVC_NOT_A_NUMBER = 176,
  SVC_KIND_MISMATCH = 180,  // a typed comparison with a value of another kind
  SVC_UNRECOGNISED_VOLUME = 205,
  SVC_SESSION_REFUSED = 210,    // SESSION HUP instead of a session, or shutdown began
  SVC_VALIDATION_FAILED = 211,  // missing or wrong connect validation reply
  SVC_SESSION_INVALID = 212,    // bad session handle, or the session ended
  SVC_COMMAND_TIMEOUT = 215,    // a session command waited longer than its time-out
  SVC_TIMEOUT = 216,
  SVC_BAD_UTF8 = 12019,
};
