// Registration passes and single registrations over command 28.
#include "dtb/client/registration_calls.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/client/test/registration_suite.h"
#include "sup/test/support/event_log.h"
#include "sup/test/support/trace_capture.h"

namespace {

using RegistrationCallsTest = RegistrationSuite;

// Tests for sixteen zero bytes, which is stricter than EntCheckObjectId: that call also refuses
// ids that are not zero, such as one of kind 4097.
bool IsInvalid(const _tagGuid& id) {
  const _tagGuid none{};
  return memcmp(&id, &none, sizeof id) == 0;
}

TEST_F(RegistrationCallsTest, PassesCarryTheNodeGuidAndRaiseTheirEvents) {
  // The log is set up before the passes, so that it is there when their events are raised.
  EventLog events(0x20000);
  EXPECT_EQ(EntBeginRegister(conn_), 0u);
  EXPECT_EQ(EntEndRegister(conn_), 0u);
  EXPECT_EQ(catalog_->SubRequests(), (std::vector<uint32_t>{1, 2}));
  for (const SentCommand& sent : catalog_->Sent()) {
    // 352 bytes is the command without an instance name, which would follow this fixed part.
    EXPECT_EQ(sent.bytes.size(), 352u);
    EXPECT_EQ(memcmp(&sent.As<_tagDTBCMD_REGISTER>()->nodeGuid, &SvcGetGlobalDataEx()->nodeId,
                     sizeof(_tagGuid)),
              0);
  }
  std::vector<uint32_t> ids;
  for (const auto& entry : events.Entries()) ids.push_back(entry.first);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x20007, 0x20008}));

  // A failed end still closes the pass for the listeners; a dead
  // connection raises nothing.
  events.Clear();
  catalog_->Script(DTBCMD_REGISTER, {64, {}, -1});
  EXPECT_EQ(EntEndRegister(conn_), 64u);
  EXPECT_EQ(EntEndRegister(0x4000100000FFFull), 43u);
  // The log was cleared before both calls, so the single entry belongs to the end that the service
  // refused with 64.
  EXPECT_EQ(events.Entries().size(), 1u);
}

TEST_F(RegistrationCallsTest, RegisteredOrRemovedInstancesSendNothing) {
  // Without a registered host the call would stop with 76, so the host is set up to show that the
  // instance's own state is what keeps it from being sent.
  SetHostRegistered(true);
  _tagSYSINS* record = nullptr;
  const uint64_t registered = Instance("registered", 1300, &record);
  // Bit 0x10000 marks the instance as registered, and with no change bit (0x400000) set there is
  // nothing to tell the catalog.
  record->state = 0x10100;
  EXPECT_EQ(EntRegisterInstance(conn_, registered), 0u);
  EXPECT_EQ(record->state, 0x10100u);

  // A removed driver loses its catalog bits and is not sent.
  _tagSYSINS* removedRecord = nullptr;
  const uint64_t removed = Instance("removed", 1300, &removedRecord);
  // Bits 0x4B0000 are cleared and the low half stays: 0x4B0201 becomes 0x0201. Compare
  // deregistering, which keeps 0x0A0000.
  removedRecord->state = 0x4B0201;
  EXPECT_EQ(EntRegisterInstance(conn_, removed), 0u);
  EXPECT_EQ(removedRecord->state, 0x0201u);
  EXPECT_TRUE(catalog_->Sent().empty());
  EXPECT_EQ(EntRegisterInstance(conn_, 0x100010000FFFull), 5u);
}

TEST_F(RegistrationCallsTest, AChangedInstanceIsSentWithoutTheChangeBit) {
  const _tagGuid hostId{{DTB_OBJECT_ID_KIND, 1, 1, 1}};
  SetHostRegistered(true, hostId);
  _tagSYSINS* record = nullptr;
  const uint64_t instance = Instance("changed", 1300, &record);
  // Registered, changed, and a low half of 1. The change bit is what gets a registered instance
  // sent again, and it is taken off before the state travels, which leaves 0x10001.
  record->state = 0x400000 | 0x10000 | 1;
  record->registration[5] = 77;
  strcpy(record->displayText, "display");
  catalog_->replyState = 0x30000 | 0x1234;  // the reply's low half is not taken
  ASSERT_EQ(EntRegisterInstance(conn_, instance), 0u);

  auto sent = catalog_->RegistrationsOf(instance);
  ASSERT_EQ(sent.size(), 1u);
  const auto* request = sent[0].As<_tagDTBCMD_REGISTER>();
  // The instance name is appended with its NUL, so the command is 352 + 8 = 360 bytes.
  EXPECT_EQ(sent[0].bytes.size(), 352u + sizeof("changed"));
  EXPECT_EQ(request->state, 0x10001u);
  EXPECT_EQ(memcmp(&request->hostId, &hostId, sizeof hostId), 0);
  EXPECT_EQ(uint64_t{request->hostInstance}, host_);
  EXPECT_EQ(request->classId, 1300u);
  EXPECT_EQ(request->data[5], 77u);
  EXPECT_STREQ(request->moduleName, "unk");
  EXPECT_STREQ(request->text, "display");
  EXPECT_STREQ(request->instanceName, "changed");
  // The upper half comes from the reply and the lower half stays the record's own: 0x30000 | 1.
  // Taking the whole reply would have put 0x1234 over the local state.
  EXPECT_EQ(record->state, 0x30001u);
  EXPECT_EQ(record->catalogObjectId.word[0], uint32_t{DTB_OBJECT_ID_KIND});
}

TEST_F(RegistrationCallsTest, WithoutARegisteredHostOnlyHostsRegister) {
  SetHostRegistered(false);
  _tagSYSINS* service = nullptr;
  const uint64_t other = Instance("service", 1300, &service);
  // An instance needs the host's catalog id as its parent, so without one the call gives up before
  // sending.
  EXPECT_EQ(EntRegisterInstance(conn_, other), 76u);
  EXPECT_TRUE(catalog_->Sent().empty());

  _tagSYSINS* hostRecord = nullptr;
  // Class 1027 is the host class. It may register without a registered host, and its parent id
  // travels as zeros.
  const uint64_t host = Instance("second host", 1027, &hostRecord);
  ASSERT_EQ(EntRegisterInstance(conn_, host), 0u);
  auto sent = catalog_->RegistrationsOf(host);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(IsInvalid(sent[0].As<_tagDTBCMD_REGISTER>()->hostId));
  // A registered host does not make a host its child either.
  SetHostRegistered(true);
  // The first registration set the registered bit, so the state is overwritten with just the
  // change bit. Otherwise the second call would send nothing.
  hostRecord->state = 0x400000;
  ASSERT_EQ(EntRegisterInstance(conn_, host), 0u);
  sent = catalog_->RegistrationsOf(host);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(IsInvalid(sent[1].As<_tagDTBCMD_REGISTER>()->hostId));
}

TEST_F(RegistrationCallsTest, AChangeDuringTheExchangeLeavesItForTheNextPass) {
  SetHostRegistered(true);
  _tagSYSINS* record = nullptr;
  const uint64_t instance = Instance("moving", 1300, &record);
  record->state = 1;
  catalog_->replyState = 0x30000;
  // The callback runs while the command is under way and sets the change bit as another thread
  // might. It holds references to this test's locals, so it has to be dropped before they go.
  catalog_->whileRegistering = [&] {
    __atomic_fetch_or(&record->state, 0x400000u, __ATOMIC_SEQ_CST);
  };
  TraceCapture trace({REGISTRAR});
  ASSERT_EQ(EntRegisterInstance(conn_, instance), 0u);
  // The reply's 0x30000 loses the registered bit 0x10000, and the change bit is used up: 0x20000 |
  // 1. If the registered bit stayed, the change made meanwhile would not reach the catalog.
  EXPECT_EQ(record->state, 0x20001u);
  EXPECT_TRUE(trace.Contains("Reg: Updated instance moving flagged for re-registration"));
  // Not registered, so the next pass sends it again.
  catalog_->whileRegistering = nullptr;
  ASSERT_EQ(EntRegisterInstance(conn_, instance), 0u);
  EXPECT_EQ(catalog_->RegistrationsOf(instance).size(), 2u);
  EXPECT_EQ(record->state, 0x30001u);
}

TEST_F(RegistrationCallsTest, FailuresAndStatusesAreKeptInTheRecord) {
  SetHostRegistered(true);
  _tagSYSINS* record = nullptr;
  const uint64_t instance = Instance("refused", 1300, &record);
  // A valid id is set beforehand to show that a refusal clears it, so that an old id is not used
  // for an instance the catalog does not know.
  record->catalogObjectId = {{DTB_OBJECT_ID_KIND, 3, 3, 3}};
  catalog_->Script(DTBCMD_REGISTER, {1605, {}, -1});
  EXPECT_EQ(EntRegisterInstance(conn_, instance), 1605u);
  EXPECT_EQ(record->lastStartResult, 1605u);
  EXPECT_TRUE(IsInvalid(record->catalogObjectId));

  // A reply without its record is refused rather than read beyond.
  catalog_->Script(DTBCMD_REGISTER, {0, {1, 2, 3}, -1});
  EXPECT_EQ(EntRegisterInstance(conn_, instance), 36u);

  // The service's status is kept only over none.
  record->lastStartResult = 0;
  _tagDTBRPL_REGISTER answer{};
  answer.objectId = {{DTB_OBJECT_ID_KIND, 4, 4, 4}};
  answer.state = 0x10000;
  answer.status = 1399;
  // The payload is what follows the first 48 bytes of the reply structure, so the copy runs from
  // there to the structure's end.
  std::vector<uint8_t> payload(reinterpret_cast<uint8_t*>(&answer) + 48,
                               reinterpret_cast<uint8_t*>(&answer + 1));
  catalog_->Script(DTBCMD_REGISTER, {0, payload, -1});
  ASSERT_EQ(EntRegisterInstance(conn_, instance), 0u);
  EXPECT_EQ(record->lastStartResult, 1399u);
  EXPECT_EQ(record->catalogObjectId.word[3], 4u);
  // The record is registered by now and would not be sent again. The change bit forces another
  // exchange, so that the second status reaches the client.
  record->state |= 0x400000;
  answer.status = 1400;
  payload.assign(reinterpret_cast<uint8_t*>(&answer) + 48, reinterpret_cast<uint8_t*>(&answer + 1));
  catalog_->Script(DTBCMD_REGISTER, {0, payload, -1});
  ASSERT_EQ(EntRegisterInstance(conn_, instance), 0u);
  // The reply said 1400, but the earlier 1399 stays, so the record keeps the first cause.
  EXPECT_EQ(record->lastStartResult, 1399u);
}

TEST_F(RegistrationCallsTest, DeregisteringClearsOnlyTheRegistrationBits) {
  _tagSYSINS* record = nullptr;
  const uint64_t instance = Instance("dereg", 1300, &record);
  record->state = 0x4B0101;
  EXPECT_EQ(EntDeregisterInstance(instance), 0u);
  // Bits 0x410000, registered and changed, are cleared: 0x4B0101 becomes 0x0A0101. The call takes
  // no connection and changes the local record alone, so the instance goes out again at its next
  // registration.
  EXPECT_EQ(record->state, 0x0A0101u);
  EXPECT_TRUE(catalog_->Sent().empty());
  EXPECT_EQ(EntDeregisterInstance(0x100010000FFFull), 5u);
}

}  // namespace
