// Support commands 16-21: shell commands started and followed by a peer.
// A start needs the node's catalog id and a ticket that logs in with the
// catalog of this process; every start and refusal is traced. The other
// commands act only on handles the requesting connection owns.
#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/net/connection_manager.h"
#include "sup/service/shell_commands.h"
#include "sup/service/support_commands.h"
#include "sup/service/ticket_login.h"
#include "sup/trace/trace.h"

namespace {

constexpr uint32_t kStartLength = offsetof(_tagSVC_SYS_SHELL_START, commandLine);

_tagSYSADR PeerAddress(uint64_t connection) {
  _tagSYSADR address = {};
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, connection, &con) == SVC_OK) {
    address = con->peerAddress;
    SvcPutPointer(HANDLE_TYPE_CONNECTION, connection, &con);
  }
  return address;
}

uint32_t Refuse(uint64_t connection, const char* commandLine, uint32_t status) {
  const _tagSYSADR address = PeerAddress(connection);
  Msg(CRITICAL, "Shell command from %a refused (%e): %s", &address, status, commandLine);
  return status;
}

uint32_t OwnedHandle(uint64_t connection, const _tagSYSCMD_HDR* packet, uint32_t length,
                     uint64_t* handle) {
  if (length < sizeof(_tagSVC_SYS_SHELL_HANDLE)) return SVC_BAD_ARGUMENT;
  const uint32_t low = reinterpret_cast<const _tagSVC_SYS_SHELL_HANDLE*>(packet)->handleOrResult;
  if (low == 0) return SVC_BAD_ARGUMENT;
  *handle = (uint64_t(HANDLE_TYPE_SHELL_COMMAND) << 32) | low;
  return SvcCheckOwner(HANDLE_TYPE_SHELL_COMMAND, *handle, HANDLE_TYPE_CONNECTION, connection);
}

// Commands whose reply carries one word at 48 (or none).
template <typename F>
uint32_t OnOwned(uint64_t connection, uint32_t length, _tagSYSCMD_HDR* packet, uint32_t reply,
                 F call) {
  uint64_t handle = 0;
  uint32_t status = OwnedHandle(connection, packet, length, &handle);
  uint32_t word = 0;
  if (status == SVC_OK) status = call(handle, &word);
  if (reply > SYS_CMD_HEADER_LENGTH)
    reinterpret_cast<_tagSVC_SYS_SHELL_HANDLE*>(packet)->handleOrResult = word;
  packet->commandLength = reply;
  return status;
}

}  // namespace

uint32_t SvcStartShellCommandService(_tagSYSINS*, uint64_t connection, uint32_t length,
                                     _tagSYSCMD_HDR* packet) {
  _tagSVC_SYS_SHELL_START* start = reinterpret_cast<_tagSVC_SYS_SHELL_START*>(packet);
  const bool whole =
      length > kStartLength && std::memchr(start->commandLine, 0, length - kStartLength);
  const char* commandLine = whole ? start->commandLine : "(not terminated within the request)";
  _tagGuid node;
  uint32_t status = SvcGetNodeObjectId(&node);
  if (status == SVC_OK) status = length >= kStartLength ? SVC_OK : SVC_BAD_ARGUMENT;
  if (status == SVC_OK) status = PrvTicketLoginWords(start->ticket);
  if (status == SVC_OK && !whole) status = SVC_BAD_ARGUMENT;
  uint64_t handle = 0;
  if (status == SVC_OK)
    status = SvcAllocateShellCommand(start->pathIndex, start->commandLine, start->waitTime,
                                     start->showMode, start->detach, &handle);
  if (status == SVC_OK && handle != 0)
    status = SvcSetOwner(HANDLE_TYPE_SHELL_COMMAND, handle, HANDLE_TYPE_CONNECTION, connection);
  if (status != SVC_OK && handle != 0) SvcReleaseShellCommand(handle);
  reinterpret_cast<_tagSVC_SYS_SHELL_HANDLE*>(packet)->handleOrResult =
      status == SVC_OK ? static_cast<uint32_t>(handle) : 0;
  packet->commandLength = sizeof(_tagSVC_SYS_SHELL_HANDLE);
  if (status != SVC_OK) return Refuse(connection, commandLine, status);
  const _tagSYSADR address = PeerAddress(connection);
  Msg(CRITICAL, "Shell command from %a started%s: %s", &address, start->detach ? " detached" : "",
      commandLine);
  return SVC_OK;
}

uint32_t SvcHasShellCommandCompletedService(_tagSYSINS*, uint64_t connection, uint32_t length,
                                            _tagSYSCMD_HDR* packet) {
  return OnOwned(connection, length, packet, 52, [](uint64_t handle, uint32_t* word) {
    return SvcHasShellCommandCompleted(handle, word);
  });
}

uint32_t SvcKillShellCommandService(_tagSYSINS*, uint64_t connection, uint32_t length,
                                    _tagSYSCMD_HDR* packet) {
  return OnOwned(connection, length, packet, 48,
                 [](uint64_t handle, uint32_t*) { return SvcKillShellCommand(handle); });
}

uint32_t SvcReleaseShellCommandService(_tagSYSINS*, uint64_t connection, uint32_t length,
                                       _tagSYSCMD_HDR* packet) {
  return OnOwned(connection, length, packet, 48,
                 [](uint64_t handle, uint32_t*) { return SvcReleaseShellCommand(handle); });
}

uint32_t SvcGetShellCommandReturnCodeService(_tagSYSINS*, uint64_t connection, uint32_t length,
                                             _tagSYSCMD_HDR* packet) {
  return OnOwned(connection, length, packet, 52, [](uint64_t handle, uint32_t* word) {
    return SvcGetShellCommandReturnCode(handle, word);
  });
}

uint32_t SvcDetachShellCommandService(_tagSYSINS*, uint64_t connection, uint32_t length,
                                      _tagSYSCMD_HDR* packet) {
  return OnOwned(connection, length, packet, 48,
                 [](uint64_t handle, uint32_t*) { return SvcDetachShellCommand(handle); });
}
