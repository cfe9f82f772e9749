#include "dtb/test/support/scripted_catalog.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dtb/client/view.h"
#include "sup/core/handle_table.h"
#include "sup/net/connection_buffer.h"
#include "sup/service/instance.h"
#include "sup/service/service_registry.h"

namespace {

ScriptedCatalog* g_catalog = nullptr;

}  // namespace

uint64_t ScriptedCatalog::instance_ = 0;
_tagSYSINS* ScriptedCatalog::record_ = nullptr;

void ScriptedCatalog::AllocateInstance() {
  ASSERT_EQ(SvcAllocateVirtualInstance(0, "scripted catalog", 0x99, 0, Entry, &instance_), 0u);
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, instance_, &record_), 0u);
}

void ScriptedCatalog::ReleaseInstance() {
  if (record_) SvcPutPointer(HANDLE_TYPE_INSTANCE, instance_, &record_);
  if (instance_) {
    EXPECT_EQ(SvcReleaseInstance(instance_), 0u);
  }
  instance_ = 0;
}

ScriptedCatalog::ScriptedCatalog() {
  g_catalog = this;
  if (!record_) return;
  SvcUpdateLoadState(record_, SVC_LOAD_RUNNING);
  EXPECT_EQ(SvcRegisterService(record_, "catalog", DTB_SERVICE_ID, 1), 0u);
}

ScriptedCatalog::~ScriptedCatalog() {
  if (record_) {
    SvcDeregisterService(record_);
    SvcUpdateLoadState(record_, SVC_LOAD_STOPPED);
  }
  g_catalog = nullptr;
}

void ScriptedCatalog::Script(uint32_t command, ScriptedReply reply) {
  std::lock_guard<std::mutex> held(lock_);
  script_[command].push_back(std::move(reply));
}

std::vector<uint32_t> ScriptedCatalog::Commands() const {
  std::lock_guard<std::mutex> held(lock_);
  std::vector<uint32_t> ids;
  for (const SentCommand& sent : sent_) ids.push_back(sent.id);
  return ids;
}

std::vector<SentCommand> ScriptedCatalog::Sent() const {
  std::lock_guard<std::mutex> held(lock_);
  return std::vector<SentCommand>(sent_.begin(), sent_.end());
}

const SentCommand& ScriptedCatalog::Last(uint32_t command) const {
  static const SentCommand kNone{0, {}};
  std::lock_guard<std::mutex> held(lock_);
  for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
    if (it->id == command) return *it;
  return kNone;
}

void ScriptedCatalog::Clear() {
  std::lock_guard<std::mutex> held(lock_);
  sent_.clear();
  script_.clear();
}

uint32_t ScriptedCatalog::Entry(_tagSYSINS*, uint32_t opcode, _tagVariant* arguments) {
  if (opcode != IOCMD_SERVICE_REQUEST || !g_catalog) return 3;
  uint64_t connection = 0;
  memcpy(&connection, &arguments[0].value, sizeof(connection));
  return g_catalog->Answer(connection, static_cast<_tagSYSCMD_HDR*>(arguments[3].value.ptr));
}

uint32_t ScriptedCatalog::Answer(uint64_t connection, _tagSYSCMD_HDR* packet) {
  ScriptedReply reply;
  {
    std::lock_guard<std::mutex> held(lock_);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
    sent_.push_back(
        {packet->commandId, std::vector<uint8_t>(bytes, bytes + packet->commandLength)});
    auto queued = script_.find(packet->commandId);
    if (queued != script_.end() && !queued->second.empty()) {
      reply = std::move(queued->second.front());
      queued->second.pop_front();
    } else {
      reply = Plain(packet);
    }
  }
  uint32_t needed = SYS_CMD_HEADER_LENGTH + static_cast<uint32_t>(reply.payload.size());
  uint32_t status = SvcResizeConnectionBuffer(connection, 0, needed, &packet);
  if (status != 0) return status;
  if (!reply.payload.empty())
    memcpy(reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH, reply.payload.data(),
           reply.payload.size());
  packet->commandLength = reply.length < 0 ? needed : static_cast<uint32_t>(reply.length);
  return reply.status;
}

// What a plain catalog would answer; runs under lock_.
ScriptedReply ScriptedCatalog::Plain(const _tagSYSCMD_HDR* packet) {
  ScriptedReply reply;
  switch (packet->commandId) {
    case DTBCMD_VIEW: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_VIEW*>(packet);
      uint64_t handle = 0;
      if (request->subRequest == DTB_VIEW_ALLOCATE) {
        handle = nextView_++;
        EntSetDefaultFilter(request->viewType, &filters_[handle]);
      } else {
        filters_.erase(uint64_t{request->view});
      }
      reply.payload = BytesOf(handle);
      break;
    }
    case DTBCMD_FILTER: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_FILTER*>(packet);
      _tagDTBFILTER& stored = filters_[uint64_t{request->view}];
      if (request->subRequest == DTB_FILTER_SET) stored = request->filter;
      reply.payload.assign(12, 0);
      std::vector<uint8_t> filter = BytesOf(stored);
      reply.payload.insert(reply.payload.end(), filter.begin(), filter.end());
      break;
    }
    case DTBCMD_NORMALIZE_ID: {
      _tagGuid id = reinterpret_cast<const _tagDTBCMD_OBJECT*>(packet)->objectId;
      id.word[1] = 7;
      reply.payload = BytesOf(id);
      break;
    }
    case DTBCMD_LOGIN:
    case DTBCMD_TICKET_LOGIN:
      reply.payload = BytesOf(UserId());
      break;
    case DTBCMD_LOGOUT:
      break;
    case DTBCMD_GET_TICKET: {
      uint32_t words[4] = {11, 22, 33, 44};
      reply.payload = BytesOf(words);
      break;
    }
    default:
      reply.status = 3;
      break;
  }
  return reply;
}
