/*
 * Answers the agent's commands when no script does, and lets a test stall or fail a chosen call.
 * Hold and Plain both identify a call by counting the recorded requests of its number, so the
 * request being answered must already be in the record. Plain also tracks a restore: after the
 * open GET_PIECES gets empty replies, until a finalize piece in SEND_PIECES turns them into 5118.
 */
#include "ods++/test/support/scripted_volume_agent.h"

#include <cstddef>
#include <cstring>

#include "ods++/test/support/finalize_piece.h"

void ScriptedVolumeAgent::ScriptPieces(const std::vector<std::vector<uint8_t>>& runs) {
  for (const std::vector<uint8_t>& run : runs) Script(VAMCMD_GET_PIECES, {0, run, -1});
  Script(VAMCMD_GET_PIECES, {VAM_STATUS_NO_MORE_PIECES, {}, -1});
}

std::vector<std::vector<uint8_t>> ScriptedVolumeAgent::ReceivedPieces() const {
  std::vector<std::vector<uint8_t>> pieces;
  for (const SentCommand& sent : Sent()) {
    if (sent.id != VAMCMD_SEND_PIECES) continue;
    size_t at = offsetof(_tagSVC_VAM_SEND_PIECES, request.pieces);
    while (at + 12 <= sent.bytes.size()) {
      // The size is the third header word, hence the 12 bytes the loop asks for. A size of 0 would
      // never advance; a piece running past the request is dropped and ends the walk.
      const uint32_t size = sent.Word(at + 8);
      if (size == 0 || at + size > sent.bytes.size()) break;
      pieces.emplace_back(sent.bytes.begin() + at, sent.bytes.begin() + at + size);
      at += size;
    }
  }
  return pieces;
}

void ScriptedVolumeAgent::HoldCommand(uint32_t command, size_t call) {
  std::lock_guard<std::mutex> held(lock_);
  held_ = command;
  heldCall_ = call;
}

void ScriptedVolumeAgent::Release() {
  std::lock_guard<std::mutex> held(lock_);
  held_ = 0;
  released_.notify_all();
}

void ScriptedVolumeAgent::FailCommand(uint32_t command, size_t call, uint32_t status) {
  std::lock_guard<std::mutex> held(lock_);
  failures_.push_back({command, call, status});
}

size_t ScriptedVolumeAgent::CallsOf(uint32_t command) const {
  size_t calls = 0;
  for (const SentCommand& sent : SentLocked()) calls += sent.id == command;
  return calls;
}

void ScriptedVolumeAgent::Hold(const _tagSYSCMD_HDR* packet, std::unique_lock<std::mutex>& held) {
  if (held_ == 0 || held_ != packet->commandId) return;
  if (CallsOf(packet->commandId) != heldCall_) return;
  // The wait gives up the lock, so other commands and Release can get in meanwhile.
  released_.wait(held, [&] { return held_ == 0; });
}

ScriptedReply ScriptedVolumeAgent::Plain(const _tagSYSCMD_HDR* packet) {
  ScriptedReply reply;
  // Matched before the switch, so a failed call changes no state: a failed GET_PIECES uses up no
  // repeat. Scripted calls count too: after two of them, the first GET_PIECES to arrive here is
  // call 3.
  for (const Failure& failure : failures_) {
    if (failure.command != packet->commandId || failure.call != CallsOf(failure.command)) continue;
    reply.status = failure.status;
    return reply;
  }
  switch (packet->commandId) {
    case VAMCMD_BACKUP_OBJECT_OPEN:
      reply.payload = BytesOf(kObjectHandle);
      reply.payload.resize(VAM_BACKUP_OBJECT_OPEN_REPLY_LENGTH - SYS_CMD_HEADER_LENGTH);
      break;
    case VAMCMD_RESTORE_OBJECT_OPEN:
      reply.payload = BytesOf(kObjectHandle);
      restoreOpen_ = true;
      finalized_ = false;
      break;
    case VAMCMD_RESTORE_OBJECT_CLOSE:
      reply.payload.assign(4, 0);
      break;
    case VAMCMD_GET_PIECES:
      if (repeats_ != 0) {
        --repeats_;
        reply.payload = repeatedRun_;
      } else if (!restoreOpen_ || finalized_) {
        reply.status = VAM_STATUS_NO_MORE_PIECES;
      }
      break;
    case VAMCMD_BACKUP_OBJECT_CLOSE:
    case VAMCMD_BACKUP_COMMIT:
    case VAMCMD_BACKUP_ADD_FILE_HASH:
    case VAMCMD_BACKUP_ADD_FILE_METADATA:
    case VAMCMD_BACKUP_ADD_OBJECT_XML:
    case VAMCMD_BACKUP_SET_OBJECT_XML:
      break;
    case VAMCMD_SEND_PIECES:
      if (SendPiecesHoldFinalize(packet)) finalized_ = true;
      break;
    default:
      reply.status = 3;
      break;
  }
  return reply;
}
