// Support command 29: a peer's new machine name, capability word and
// address list, kept on the session the request came in on.
#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/service/support_commands.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

// Resolves the connection to its session, pins the session, copies the packet's addresses into a
// new allocation and then swaps host name, capability word and address array into the session
// under its mutex. The length checks and the allocation come before the lock, so a request refused
// there leaves the session as it was. Once SvcGetPointer has succeeded, each way out returns the
// pin with SvcPutPointer.
#define SES_FMT "Ses: %h [%20s:%-5d] "
#define SES_ARGS(s) (s)->handle, (s)->peerHostName, (s)->peerPort

uint32_t PrvNewAddressesService(_tagSYSINS*, uint64_t connection, uint32_t length,
                                _tagSYSCMD_HDR* packet) {
  // This check also protects the count below: the subtraction is unsigned, so a length under the
  // head size would wrap to a huge number of addresses.
  if (packet == nullptr || length < SVC_SUP_NEW_ADDRESSES_HEAD) {
    Msg(SUP_EXC, "Sup: New address request of %lu bytes from connection %h is short", length,
        connection);
    return SVC_BAD_ARGUMENT;
  }
  uint64_t session = 0;
  _tagSYSSES* ses = nullptr;
  if (SvcGetConnectionSession(connection, &session) != SVC_OK ||
      SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) != SVC_OK) {
    Msg(SUP_EXC, "Sup: New address request on connection %h without a session", connection);
    return SVC_BAD_ARGUMENT;
  }
  const auto* request = reinterpret_cast<const _tagSVC_SYS_NEW_ADDRESSES*>(packet);
  // A trailing partial address is ignored.
  const uint32_t count = (length - SVC_SUP_NEW_ADDRESSES_HEAD) / sizeof(_tagSYSADR);
  _tagSYSADR* addresses = nullptr;
  uint32_t status = SVC_OK;
  // With no addresses the pointer stays null and the count 0, which empties the session's list.
  if (count != 0) {
    status = SvcAllocateMemory(count * sizeof(_tagSYSADR), 0, "Ses: Remote address array",
                               reinterpret_cast<void**>(&addresses));
    if (status != SVC_OK) {
      SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
      return status;
    }
    std::memcpy(addresses, request->addresses, count * sizeof(_tagSYSADR));
  }
  SvcLockResource(ses->mutex);
  // A name with no end in its field is cut to the field, on a whole
  // character.
  char name[sizeof(ses->peerHostName)];
  std::memcpy(name, request->hostName, sizeof(name) - 1);
  name[sizeof(name) - 1] = 0;
  Utf8ncpy(ses->peerHostName, name, sizeof(ses->peerHostName));
  ses->peerCapabilities = request->capabilities;
  // The old array is only detached here and freed after the unlock, when the session no longer
  // points to it.
  _tagSYSADR* old = ses->peerAddresses;
  ses->peerAddresses = addresses;
  ses->peerAddressCount = count;
  Msg(SESSION, SES_FMT "New ips detected on remote host:", SES_ARGS(ses));
  Msg(SESSION, SES_FMT "Remote host name: %s", SES_ARGS(ses), ses->peerHostName);
  Msg(SESSION, SES_FMT "Remote IP list:", SES_ARGS(ses));
  // Still under the mutex, because the session now owns this array and another request could
  // replace and free it.
  for (uint32_t i = 0; i < count; ++i) Msg(SESSION, SES_FMT "%a", SES_ARGS(ses), &addresses[i]);
  SvcUnlockResource(ses->mutex);
  if (old) SvcReleaseMemory(old);
  SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
  return SvcSetCommandLength(packet, SYS_CMD_HEADER_LENGTH);
}
