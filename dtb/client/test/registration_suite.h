// A library start with a catalog that answers command 28 for each test:
// passes succeed (or fail with beginStatus), each instance registers
// with a new object id and the reply state, and a hook runs while a
// registration is out. Test instances are virtual instances on "unk".
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dtb/client/registration_calls.h"
#include "dtb/test/support/scripted_service.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/net/connection_manager.h"
#include "sup/service/instance.h"
#include "sup/test/support/library_machine.h"

class RegistrationCatalog : public ScriptedService<RegistrationCatalog> {
 public:
  RegistrationCatalog() : ScriptedService("catalog", DTB_SERVICE_ID) {}

  uint32_t beginStatus = 0;
  uint32_t replyState = SVC_INSTANCE_OBJECT_ID_VALID;
  std::function<void()> whileRegistering;

  // The sub-requests of command 28 in order.
  std::vector<uint32_t> SubRequests() const {
    std::vector<uint32_t> subs;
    for (const SentCommand& sent : Sent())
      if (sent.id == DTBCMD_REGISTER) subs.push_back(sent.Word(48));
    return subs;
  }
  // The registrations sent for an instance handle.
  std::vector<SentCommand> RegistrationsOf(uint64_t instance) const {
    std::vector<SentCommand> found;
    for (const SentCommand& sent : Sent())
      if (sent.id == DTBCMD_REGISTER && sent.Word(48) == DTB_REGISTER_INSTANCE &&
          sent.As<_tagDTBCMD_REGISTER>()->instance == instance)
        found.push_back(sent);
    return found;
  }

 private:
  friend class ScriptedService<RegistrationCatalog>;
  ScriptedReply Plain(const _tagSYSCMD_HDR* packet) {
    ScriptedReply reply;
    if (packet->commandId != DTBCMD_REGISTER) {
      reply.status = 3;
      return reply;
    }
    const auto* request = reinterpret_cast<const _tagDTBCMD_REGISTER*>(packet);
    if (request->subRequest != DTB_REGISTER_INSTANCE) {
      reply.status = request->subRequest == DTB_REGISTER_BEGIN ? beginStatus : 0;
      return reply;
    }
    if (whileRegistering) whileRegistering();
    _tagDTBRPL_REGISTER answer{};
    answer.objectId = {{DTB_OBJECT_ID_KIND, 9, 9, nextRecord_++}};
    answer.state = replyState;
    reply.payload.assign(reinterpret_cast<const uint8_t*>(&answer) + SYS_CMD_HEADER_LENGTH,
                         reinterpret_cast<const uint8_t*>(&answer + 1));
    return reply;
  }
  uint32_t nextRecord_ = 0x100;
};

class RegistrationSuite : public ModuleSuite {
 protected:
  static void SetUpTestSuite() {
    StartSuite({KT_TEST_MODULES "/ktwinunk.so"});
    ASSERT_NO_FATAL_FAILURE(WarmUpConnections());
    RegistrationCatalog::AllocateInstance("registration catalog", 0x99);
  }
  static void TearDownTestSuite() {
    RegistrationCatalog::ReleaseInstance();
    ModuleSuite::TearDownTestSuite();
  }

  void SetUp() override {
    catalog_ = std::make_unique<RegistrationCatalog>();
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn_), 0u);
    host_ = SvcGetGlobalDataEx()->supInstance;
    ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, host_, &hostRecord_), 0u);
    savedHost_ = *hostRecord_;
  }
  void TearDown() override {
    for (uint64_t instance : instances_) EXPECT_EQ(SvcReleaseInstance(instance), 0u);
    hostRecord_->state = savedHost_.state;
    hostRecord_->catalogObjectId = savedHost_.catalogObjectId;
    hostRecord_->lastStartResult = savedHost_.lastStartResult;
    SvcPutPointer(HANDLE_TYPE_INSTANCE, host_, &hostRecord_);
    EXPECT_EQ(SvcReleaseConnection(conn_), 0u);
    catalog_.reset();
  }

  // A stopped virtual instance of that class; its record stays reachable
  // through the handle (tests change its state word directly).
  uint64_t Instance(const char* name, uint32_t type, _tagSYSINS** record) {
    uint64_t handle = 0;
    EXPECT_EQ(SvcAllocateVirtualInstance(0, name, type, 0, Driver, &handle), 0u);
    instances_.push_back(handle);
    _tagSYSINS* pinned = nullptr;
    EXPECT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &pinned), 0u);
    *record = pinned;  // the put clears the pin's pointer
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &pinned);
    return handle;
  }

  void SetHostRegistered(bool registered, const _tagGuid& id = {{DTB_OBJECT_ID_KIND, 1, 1, 1}}) {
    if (registered)
      hostRecord_->state |= SVC_INSTANCE_OBJECT_ID_VALID;
    else
      hostRecord_->state &= ~SVC_INSTANCE_OBJECT_ID_VALID;
    hostRecord_->catalogObjectId = id;
  }

  // Starts and stops at once; refuses what else it is sent.
  static uint32_t Driver(_tagSYSINS* record, uint32_t opcode, _tagVariant*) {
    if (opcode != IOCMD_START && opcode != IOCMD_STOP) return 3;
    SvcUpdateLoadState(record, opcode == IOCMD_START ? SVC_LOAD_RUNNING : SVC_LOAD_STOPPED);
    return 0;
  }

  std::unique_ptr<RegistrationCatalog> catalog_;
  uint64_t conn_ = 0;
  uint64_t host_ = 0;
  _tagSYSINS* hostRecord_ = nullptr;
  _tagSYSINS savedHost_{};
  std::vector<uint64_t> instances_;
};
