#include "ods++/test/support/scripted_volume_agent.h"

void ScriptedVolumeAgent::ScriptPieces(const std::vector<std::vector<uint8_t>>& runs) {
  for (const std::vector<uint8_t>& run : runs) Script(VAMCMD_GET_PIECES, {0, run, -1});
  Script(VAMCMD_GET_PIECES, {VAM_STATUS_NO_MORE_PIECES, {}, -1});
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

void ScriptedVolumeAgent::Hold(const _tagSYSCMD_HDR* packet, std::unique_lock<std::mutex>& held) {
  if (held_ == 0 || held_ != packet->commandId) return;
  size_t calls = 0;
  for (const SentCommand& sent : SentLocked()) calls += sent.id == packet->commandId;
  if (calls != heldCall_) return;
  released_.wait(held, [&] { return held_ == 0; });
}

ScriptedReply ScriptedVolumeAgent::Plain(const _tagSYSCMD_HDR* packet) {
  ScriptedReply reply;
  switch (packet->commandId) {
    case VAMCMD_BACKUP_OBJECT_OPEN:
      reply.payload = BytesOf(kObjectHandle);
      reply.payload.resize(VAM_BACKUP_OBJECT_OPEN_REPLY_LENGTH - SYS_CMD_HEADER_LENGTH);
      break;
    case VAMCMD_RESTORE_OBJECT_OPEN:
      reply.payload = BytesOf(kObjectHandle);
      break;
    case VAMCMD_RESTORE_OBJECT_CLOSE:
      reply.payload.assign(4, 0);
      break;
    case VAMCMD_GET_PIECES:
      reply.status = VAM_STATUS_NO_MORE_PIECES;
      break;
    case VAMCMD_BACKUP_OBJECT_CLOSE:
    case VAMCMD_BACKUP_COMMIT:
    case VAMCMD_BACKUP_ADD_FILE_HASH:
    case VAMCMD_BACKUP_ADD_FILE_METADATA:
    case VAMCMD_BACKUP_ADD_OBJECT_XML:
    case VAMCMD_BACKUP_SET_OBJECT_XML:
    case VAMCMD_SEND_PIECES:
      break;
    default:
      reply.status = 3;
      break;
  }
  return reply;
}
