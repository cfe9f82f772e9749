// The service table, the routing of a command to the registered instance
// and its handler table, and deregistration while a command runs. Commands
// travel over a local-instance connection.
#include "sup/service/service_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sup++/test/support/live_objects.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

// Commands sent over a local connection are routed by service id to one virtual instance, whose
// entry point hands them to a handler table indexed by command id. The suite keeps that instance
// and a borrowed pointer to its record for all tests; each test registers the ids it needs and
// TearDown takes them off again. Connections are opened after the live objects are counted and
// released before the count is compared, so a leaked block fails the test that left it. The last
// test uses a gate shared between threads to hold a command inside its handler while the service
// is deregistered.
constexpr uint32_t kService = 0x7E570001;

// A gate the long-running handler waits at, with a bounded wait.
struct Gate {
  // Guards the three flags below; they are read and written from the test, the handler and the
  // deregistering thread.
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  bool finished = false;

  template <typename Predicate>
  bool Wait(std::unique_lock<std::mutex>& held, Predicate predicate) {
    // Gives the predicate's last value, so false means that 20 seconds passed without the
    // condition. A broken test then fails and does not hang.
    return changed.wait_for(held, std::chrono::seconds(20), predicate);
  }
};
// Handlers are plain functions without a context argument, so the gate reaches Blocks through this
// pointer. It must be set before command 4 is sent and stay valid until that command has returned.
Gate* g_gate = nullptr;

uint32_t Answer(_tagSYSINS*, uint64_t, uint32_t length, _tagSYSCMD_HDR* packet) {
  // The reply carries the request's length and a mark.
  uint8_t* data = reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH;
  memcpy(data, &length, sizeof(length));
  return 0;
}

// A status of the handler's own, to show that it comes back to the sender unchanged.
uint32_t Fails(_tagSYSINS*, uint64_t, uint32_t, _tagSYSCMD_HDR*) { return 64; }

uint32_t Blocks(_tagSYSINS*, uint64_t, uint32_t, _tagSYSCMD_HDR*) {
  std::unique_lock<std::mutex> held(g_gate->lock);
  // Tells the test that the command is inside the handler. The wait then gives up the lock, which
  // lets the test set the open flag.
  g_gate->entered = true;
  g_gate->changed.notify_all();
  bool opened = g_gate->Wait(held, [] { return g_gate->open; });
  // Set under the lock before the handler returns, so a deregistration that waited properly must
  // find it true.
  g_gate->finished = true;
  return opened ? 0 : 216;
}

// The index is the command id: 1 answers, 3 fails and 4 blocks. Ids 0 and 2 are within the table
// but have no handler, and 5 is the first id beyond it.
const SYSSVC_HANDLER kTable[] = {nullptr, Answer, nullptr, Fails, Blocks};

uint32_t Entry(_tagSYSINS* record, uint32_t opcode, _tagVariant* arguments) {
  // Only service requests are dispatched; every other opcode gets 3, so the load state is set by
  // hand in SetUp and TearDown.
  if (opcode != IOCMD_SERVICE_REQUEST) return 3;
  return SvcDispatchService(record, sizeof(kTable) / sizeof(kTable[0]), kTable, arguments);
}

// One virtual instance (module "unk", beside the program) for the suite,
// made before the tests count what they leave.
class ServiceRegistryTest : public ModuleSuite {
 protected:
  static void SetUpTestSuite() {
    StartSuite({KT_TEST_MODULES "/ktwinunk.so"});
    ASSERT_EQ(SvcAllocateVirtualInstance(0, "registry", 0x99, 0, Entry, &instance_), SVC_OK);
    ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, instance_, &record_), SVC_OK);
    ASSERT_NO_FATAL_FAILURE(WarmUpConnections());
  }

  static void TearDownTestSuite() {
    // The suite's reference goes back before the instance is released.
    SvcPutPointer(HANDLE_TYPE_INSTANCE, instance_, &record_);
    EXPECT_EQ(SvcReleaseInstance(instance_), SVC_OK);
    ModuleSuite::TearDownTestSuite();
  }

  void SetUp() override {
    // Counted before the connection is made, so the connection's own blocks must be gone by the
    // end of the test as well.
    live_.Take();
    SvcUpdateLoadState(record_, SVC_LOAD_RUNNING);
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn_), SVC_OK);
  }

  void TearDown() override {
    EXPECT_EQ(SvcReleaseConnection(conn_), SVC_OK);
    // Each call takes off one entry, so this clears however many ids the test left and ends at the
    // first refusal.
    while (SvcDeregisterService(record_) == SVC_OK) {
    }
    SvcUpdateLoadState(record_, SVC_LOAD_STOPPED);
    // Only the support library's own service is left, and no block.
    EXPECT_EQ(UsedEntries(), 1u);
    live_.ExpectNoneLeft();
  }

  static uint32_t UsedEntries() {
    uint32_t used = 0;
    // An id of 0 marks a free entry.
    for (uint32_t id : SvcGetGlobalDataEx()->serviceIds) used += id != 0;
    return used;
  }

  // Sends a command of length bytes; the status and the reply's first word.
  uint32_t Send(uint32_t serviceId, uint32_t commandId, uint32_t length, uint32_t* word = nullptr) {
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status = SvcAllocateCommand(conn_, serviceId, commandId, length, &packet);
    if (status != SVC_OK) return status;
    // The packet pointer is passed by address and the reply is read through it afterwards, so the
    // command may be released only once the word is copied.
    status = SvcSubmitRequest(conn_, &packet);
    if (word) memcpy(word, reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH, 4);
    SvcReleaseCommand(conn_);
    return status;
  }

  static uint64_t instance_;
  static _tagSYSINS* record_;
  LiveObjects live_;
  uint64_t conn_ = 0;
};

uint64_t ServiceRegistryTest::instance_ = 0;
_tagSYSINS* ServiceRegistryTest::record_ = nullptr;

TEST_F(ServiceRegistryTest, TableTakesSixtyFourIdsOnceEach) {
  TraceCapture trace({SVC});
  // Id 0 cannot be registered, because it stands for a free entry in the table.
  EXPECT_EQ(SvcRegisterService(record_, "zero", 0, 1), SVC_BAD_ARGUMENT);
  ASSERT_EQ(SvcRegisterService(record_, "first", kService, 7), SVC_OK);
  EXPECT_EQ(SvcRegisterService(record_, "again", kService, 1), SVC_BAD_ARGUMENT);
  // The refused second registration passed 1, so the 7 here also shows that it left the first
  // one's data alone.
  EXPECT_EQ(record_->registration[8], kService);
  EXPECT_EQ(record_->registration[9], 7u);
  bool traced = false;
  for (const TraceCapture::Line& line : trace.Lines())
    traced |= line.prefix == "SVC" && line.text == "Sup: Registered service id 7e570001";
  EXPECT_TRUE(traced);

  // The support library holds one entry: 62 more fit, the 65th id does not.
  ASSERT_EQ(UsedEntries(), 2u);
  // The support service, the first id and these 62 make 64 entries, so the id after them has no
  // place.
  for (uint32_t i = 1; i <= 62; ++i)
    ASSERT_EQ(SvcRegisterService(record_, "more", kService + i, 1), SVC_OK) << i;
  EXPECT_EQ(SvcRegisterService(record_, "65th", kService + 63, 1), SVC_SERVICE_TABLE_FULL);

  uint64_t found = 0;
  EXPECT_EQ(SvcGetServiceInstance(kService + 62, &found), SVC_OK);
  EXPECT_EQ(found, instance_);
  EXPECT_EQ(SvcGetServiceInstance(SVC_SERVICE_ID_SUP, &found), SVC_OK);
  EXPECT_EQ(found, SvcGetGlobalDataEx()->supInstance);

  // Each deregistration frees one entry; then the instance has none.
  for (uint32_t i = 0; i <= 62; ++i) ASSERT_EQ(SvcDeregisterService(record_), SVC_OK) << i;
  EXPECT_EQ(SvcDeregisterService(record_), SVC_BAD_ARGUMENT);
  EXPECT_EQ(UsedEntries(), 1u);
}

TEST_F(ServiceRegistryTest, UnknownIdsAreNotFoundAndTraced) {
  TraceCapture trace;
  // Starts at 1 so that the 0 below proves the failed lookup cleared it.
  uint64_t found = 1;
  EXPECT_EQ(SvcGetServiceInstance(0x7E57DEAD, &found), SVC_SERVICE_NOT_REGISTERED);
  EXPECT_EQ(found, 0u);
  // Free entries hold id 0: it never finds one of them.
  EXPECT_EQ(SvcGetServiceInstance(0, &found), SVC_SERVICE_NOT_REGISTERED);
  ASSERT_FALSE(trace.Lines().empty());
  EXPECT_EQ(trace.Lines()[0].prefix, "CRITICAL");
  EXPECT_EQ(trace.Lines()[0].text, "Sup: Service id not found 7e57dead");
}

TEST_F(ServiceRegistryTest, CommandsReachTheHandlerOfTheirId) {
  ASSERT_EQ(SvcRegisterService(record_, "table", kService, 1), SVC_OK);
  struct Case {
    uint32_t serviceId, commandId, expected;
  } cases[] = {
      {kService, 1, SVC_OK},
      {kService, 0x50001, SVC_OK},  // only the low 16 bits select
      {kService, 2, SVC_NOT_INITIALISED},
      {kService, 0, SVC_NOT_INITIALISED},
      {kService, 3, 64},
      {kService, 5, SVC_BAD_ARGUMENT},  // equal to the table size
      {kService, 0xFFFF, SVC_BAD_ARGUMENT},
      {kService + 1, 1, SVC_SERVICE_NOT_REGISTERED},
  };
  for (const Case& c : cases) {
    uint32_t word = 0;
    EXPECT_EQ(Send(c.serviceId, c.commandId, 60, &word), c.expected)
        << std::hex << c.serviceId << " " << c.commandId;
    // The handler echoes the length it was given: 60 is the whole packet, header included.
    if (c.expected == SVC_OK) EXPECT_EQ(word, 60u);
  }
  // A stopped instance answers nothing.
  SvcUpdateLoadState(record_, SVC_LOAD_STOPPED);
  EXPECT_EQ(Send(kService, 1, 60), SVC_INSTANCE_NOT_RUNNING);
  // Neither the finished commands nor the refused one may leave the call count raised, since a
  // deregistration waits for running calls.
  EXPECT_EQ(record_->runningCalls, 0u);
}

TEST_F(ServiceRegistryTest, ABrokenRequestBufferIsRefused) {
  ASSERT_EQ(SvcRegisterService(record_, "table", kService, 1), SVC_OK);
  _tagSYSCON* con = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_CONNECTION, conn_, &con), SVC_OK);
  // The packet is built straight in the connection's request buffer, because a command made the
  // usual way would carry a proper length.
  _tagSYSCMD_HDR* packet = SvcIOBufferPacket(con->requestSlot.buffer);
  SvcSetCommandHeader(packet, kService, 1);
  // Refused are no length, one byte less than the 48-byte header and one byte more than the buffer
  // holds. The full capacity is still accepted below.
  for (uint32_t length : {0u, 47u, con->requestSlot.buffer->capacity + 1}) {
    packet->commandLength = length;
    EXPECT_EQ(SvcExecuteServiceCommand(con), SVC_BAD_ARGUMENT) << length;
  }
  packet->commandLength = con->requestSlot.buffer->capacity;
  EXPECT_EQ(SvcExecuteServiceCommand(con), SVC_OK);
  EXPECT_EQ(SvcExecuteServiceCommand(nullptr), SVC_BAD_ARGUMENT);
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn_, &con);
}

TEST_F(ServiceRegistryTest, DeregisteringWaitsForTheRunningCommand) {
  ASSERT_EQ(SvcRegisterService(record_, "long", kService, 1), SVC_OK);
  Gate gate;
  g_gate = &gate;
  // Starts at a value that no handler here returns, so an unfinished command cannot look like a
  // success.
  std::atomic<uint32_t> commandStatus{99};
  std::thread command([&] { commandStatus = Send(kService, 4, 48); });
  {
    // Deregistering must not start before the command is inside its handler, or there would be
    // nothing to wait for.
    std::unique_lock<std::mutex> held(gate.lock);
    ASSERT_TRUE(gate.Wait(held, [&] { return gate.entered; }));
  }
  std::atomic<bool> returned{false};
  bool finishedBeforeReturn = false;
  std::thread deregister([&] {
    EXPECT_EQ(SvcDeregisterService(record_), SVC_OK);
    std::lock_guard<std::mutex> held(gate.lock);
    // Sampled after the deregistration returned: true only if the handler had finished by then.
    finishedBeforeReturn = gate.finished;
    returned = true;
  });
  // The entry goes at once: no new command reaches the instance.
  uint64_t found = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The lookup fails while the deregistering thread is still waiting, and a failed lookup sets the
  // instance to 0, which the check after the loop relies on.
  while (SvcGetServiceInstance(kService, &found) == SVC_OK &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(found, 0u);
  // The gate is still shut, so the command cannot have finished and the deregistration may not
  // have returned.
  EXPECT_FALSE(returned);
  {
    std::lock_guard<std::mutex> held(gate.lock);
    gate.open = true;
    gate.changed.notify_all();
  }
  // Both threads use the gate, which lives on this stack, so they are joined before the pointer is
  // cleared and the results are read.
  command.join();
  deregister.join();
  g_gate = nullptr;
  EXPECT_EQ(commandStatus, SVC_OK);
  EXPECT_TRUE(finishedBeforeReturn);
  EXPECT_EQ(record_->runningCalls, 0u);
}

}  // namespace
