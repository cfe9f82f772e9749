#include "ods++/test/support/scripted_volume_agent.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/net/connection_buffer.h"
#include "sup/service/instance.h"
#include "sup/service/service_registry.h"

namespace {

ScriptedVolumeAgent* g_agent = nullptr;

}  // namespace

uint64_t ScriptedVolumeAgent::instance_ = 0;
_tagSYSINS* ScriptedVolumeAgent::record_ = nullptr;

void ScriptedVolumeAgent::AllocateInstance() {
  ASSERT_EQ(SvcAllocateVirtualInstance(0, "scripted volume agent", 0x9A, 0, Entry, &instance_), 0u);
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, instance_, &record_), 0u);
}

void ScriptedVolumeAgent::ReleaseInstance() {
  if (record_) SvcPutPointer(HANDLE_TYPE_INSTANCE, instance_, &record_);
  if (instance_) {
    EXPECT_EQ(SvcReleaseInstance(instance_), 0u);
  }
  instance_ = 0;
}

ScriptedVolumeAgent::ScriptedVolumeAgent() {
  g_agent = this;
  if (!record_) return;
  SvcUpdateLoadState(record_, SVC_LOAD_RUNNING);
  EXPECT_EQ(SvcRegisterService(record_, "volume agent", VAM_SERVICE_ID, 1), 0u);
}

ScriptedVolumeAgent::~ScriptedVolumeAgent() {
  if (record_) {
    SvcDeregisterService(record_);
    SvcUpdateLoadState(record_, SVC_LOAD_STOPPED);
  }
  g_agent = nullptr;
}

void ScriptedVolumeAgent::Script(uint32_t command, ScriptedReply reply) {
  std::lock_guard<std::mutex> held(lock_);
  script_[command].push_back(std::move(reply));
}

void ScriptedVolumeAgent::ScriptPieces(const std::vector<std::vector<uint8_t>>& runs) {
  for (const std::vector<uint8_t>& run : runs) Script(VAMCMD_GET_PIECES, {0, run, -1});
  Script(VAMCMD_GET_PIECES, {VAM_STATUS_NO_MORE_PIECES, {}, -1});
}

std::vector<SentCommand> ScriptedVolumeAgent::Sent() const {
  std::lock_guard<std::mutex> held(lock_);
  return std::vector<SentCommand>(sent_.begin(), sent_.end());
}

const SentCommand& ScriptedVolumeAgent::Last(uint32_t command) const {
  static const SentCommand kNone{0, {}};
  std::lock_guard<std::mutex> held(lock_);
  for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
    if (it->id == command) return *it;
  return kNone;
}

void ScriptedVolumeAgent::Clear() {
  std::lock_guard<std::mutex> held(lock_);
  sent_.clear();
  script_.clear();
}

uint32_t ScriptedVolumeAgent::Entry(_tagSYSINS*, uint32_t opcode, _tagVariant* arguments) {
  if (opcode != IOCMD_SERVICE_REQUEST || !g_agent) return 3;
  uint64_t connection = 0;
  memcpy(&connection, &arguments[0].value, sizeof(connection));
  return g_agent->Answer(connection, static_cast<_tagSYSCMD_HDR*>(arguments[3].value.ptr));
}

uint32_t ScriptedVolumeAgent::Answer(uint64_t connection, _tagSYSCMD_HDR* packet) {
  ScriptedReply reply;
  {
    std::lock_guard<std::mutex> held(lock_);
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
    sent_.push_back(
        {packet->commandId, std::vector<uint8_t>(bytes, bytes + packet->commandLength)});
    auto queued = script_.find(packet->commandId);
    if (queued != script_.end() && !queued->second.empty()) {
      reply = std::move(queued->second.front());
      queued->second.pop_front();
    } else {
      reply = Plain(packet->commandId);
    }
  }
  const uint32_t needed = SYS_CMD_HEADER_LENGTH + static_cast<uint32_t>(reply.payload.size());
  if (SvcResizeConnectionBuffer(connection, 0, needed, &packet) != 0) return 14;
  if (!reply.payload.empty())
    memcpy(reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH, reply.payload.data(),
           reply.payload.size());
  packet->commandLength = reply.length < 0 ? needed : static_cast<uint32_t>(reply.length);
  return reply.status;
}

ScriptedReply ScriptedVolumeAgent::Plain(uint32_t command) {
  ScriptedReply reply;
  switch (command) {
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
