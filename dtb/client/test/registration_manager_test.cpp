// The registration manager's ticks on the test clock, its passes over the
// instances, its back-off and its thread, against a catalog answering
// command 28.
#include "sup/service/registration_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dtb/client/test/registration_suite.h"
#include "platform/clock.h"
#include "sup/core/startup_steps.h"
#include "sup/core/system_info.h"
#include "sup/service/registration.h"
#include "sup/service/registration_process.h"
#include "sup/test/support/trace_capture.h"
#include "sup/thread/events.h"

namespace {

// The statuses that 0x1001C carried, in order.
class RunEvents {
 public:
  // Subscribes to the run event. Create the object before the tick whose run is to be counted,
  // since runs reported earlier are not in its list.
  RunEvents() {
    SvcAllocateEventHandlerEx(&RunEvents::Record, "Test: registration runs", SVC_EVENT_ANY_GROUP,
                              SVC_EVENT_REGISTRATION_RUN, 0, 0, nullptr, &handle_);
    live_ = this;
  }
  ~RunEvents() {
    SvcReleaseEventHandler(handle_);
    live_ = nullptr;
  }
  // Waits for the count-th run (bounded: a missing run fails the test).
  std::vector<uint32_t> WaitFor(size_t count) {
    std::unique_lock<std::mutex> held(lock_);
    // The predicate is checked before sleeping, so a run recorded earlier returns at once. The
    // result holds every status recorded so far and is shorter than count after a timeout, which
    // the callers' comparisons turn into a failure.
    changed_.wait_for(held, std::chrono::seconds(30), [&] { return statuses_.size() >= count; });
    return statuses_;
  }

 private:
  // The handler is a static function and finds its object through live_, so only one RunEvents may
  // exist at a time. An event that comes while live_ is null is dropped.
  static void Record(uint32_t, _tagVariant* data, _tagVariant*) {
    RunEvents* live = live_;
    if (!live || !data) return;
    std::lock_guard<std::mutex> held(live->lock_);
    // An EXPECT and not an ASSERT: with a wrong type the status is still stored and the waiter
    // woken, so the test need not sit out its 30 seconds.
    EXPECT_EQ(data[0].type, 13u);
    live->statuses_.push_back(data[0].value.u32);
    live->changed_.notify_all();
  }
  static inline RunEvents* live_ = nullptr;
  uint64_t handle_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint32_t> statuses_;
};

size_t CountLines(const TraceCapture& trace, const std::string& start) {
  const auto texts = trace.Texts();
  // rfind with position 0 can match only at the start of the text, so a line that merely contains
  // the words further on is not counted.
  return static_cast<size_t>(std::count_if(
      texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(start, 0) == 0; }));
}

class RegistrationManagerTest : public RegistrationSuite {
 protected:
  // Puts the shared registration state back to idle with no request and no delay, because the
  // library start is shared by all tests of the suite. The test clock starts before lastAttempt is
  // read, so that the last attempt and the later ticks are measured on the same clock.
  void SetUp() override {
    RegistrationSuite::SetUp();
    platform::StartTestClock();
    _tagSYSREG& registration = SvcGetGlobalDataEx()->registration;
    registration.state = SVC_REGISTRATION_DONE;
    registration.requested = 0;
    registration.delay = 0;
    registration.lastAttempt = SvcGetTimeInMilliseconds();
  }
  void TearDown() override {
    platform::StopTestClock();
    RegistrationSuite::TearDown();
  }

  static void Minute() { platform::AdvanceTestClock(60000); }

  static uint32_t State() {
    uint32_t state = 0;
    PrvGetRegistrationState(&state, nullptr, nullptr);
    return state;
  }
};

TEST_F(RegistrationManagerTest, TenChangesWithinAMinuteGiveOneProcess) {
  _tagSYSINS* record = nullptr;
  Instance("changing", 1300, &record);
  // The argument alternates 1, 0, 1, 0 and so on, so no two calls in a row pass the same value and
  // the last one passes 0.
  for (uint32_t i = 0; i < 10; ++i) SvcUpdateLoadState(record, i % 2 ? 0 : 1);
  // Before the delay has passed a tick does nothing.
  TraceCapture trace({REGISTRAR});
  PrvRegistrationTick();
  EXPECT_TRUE(catalog_->Sent().empty());

  RunEvents runs;
  Minute();
  PrvRegistrationTick();
  EXPECT_EQ(runs.WaitFor(1), std::vector<uint32_t>{0});
  EXPECT_EQ(CountLines(trace, "Reg: Registration process starting"), 1u);
  const auto subs = catalog_->SubRequests();
  // A process brackets its instance registrations: sub-request 1 opens it and sub-request 2 closes
  // it.
  EXPECT_EQ(subs.front(), 1u);
  EXPECT_EQ(subs.back(), 2u);
  EXPECT_EQ(State(), uint32_t{SVC_REGISTRATION_DONE});
  EXPECT_EQ(SvcIsRegistrationActive(), 0u);

  // Then one periodic registration 300 s later, not before.
  uint32_t requested = 0, delay = 0;
  // A successful run leaves a new request behind with a delay of 300 seconds, which is what makes
  // registration periodic.
  PrvGetRegistrationState(nullptr, &requested, &delay);
  EXPECT_EQ(requested, 1u);
  EXPECT_EQ(delay, 300u);
  Minute();
  PrvRegistrationTick();
  EXPECT_EQ(CountLines(trace, "Reg: Registration process starting"), 1u);
  // One minute has passed since the run and was too short (60 of 300 seconds). Four more make 60 +
  // 240 = 300, so the next tick starts the second run.
  for (int i = 0; i < 4; ++i) Minute();
  PrvRegistrationTick();
  EXPECT_EQ(runs.WaitFor(2).size(), 2u);
}

TEST_F(RegistrationManagerTest, HostsRegisterFirstAndEveryInstanceUnderTheHost) {
  _tagSYSINS* record = nullptr;
  const uint64_t service = Instance("service host", 1280, &record);
  record->state = 0x10101;  // registered before: every process sends it again
  // A delay of 0 makes the request due at once, so the tick below runs without the clock being
  // advanced.
  SvcUpdateRegistrationEx(0);
  RunEvents runs;
  PrvRegistrationTick();
  runs.WaitFor(1);
  const auto sent = catalog_->Sent();
  // The least that can be sent is four commands: the begin, the host, the service and the end.
  // Index 0 is the begin, hence the checks on 1 and 2.
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(uint64_t{sent[1].As<_tagDTBCMD_REGISTER>()->instance}, host_);
  EXPECT_EQ(uint64_t{sent[2].As<_tagDTBCMD_REGISTER>()->instance}, service);
  // The service's registration carries the object id that the catalog gave the host just before.
  // This is why the host has to go first: the id is new with each registration.
  EXPECT_EQ(memcmp(&sent[2].As<_tagDTBCMD_REGISTER>()->hostId, &hostRecord_->catalogObjectId,
                   sizeof(_tagGuid)),
            0);
  EXPECT_EQ(catalog_->RegistrationsOf(host_).size(), 1u);
  EXPECT_EQ(catalog_->RegistrationsOf(service).size(), 1u);
  _tagGuid node{};
  EXPECT_EQ(SvcGetNodeObjectIdEx(0, &node), 0u);
  EXPECT_EQ(memcmp(&node, &hostRecord_->catalogObjectId, sizeof node), 0);
}

TEST_F(RegistrationManagerTest, WithoutACatalogTheStateGoesToZeroAndBacksOff) {
  // With the service gone the process cannot reach a catalog. TearDown resets the pointer again,
  // which does nothing on an empty one.
  catalog_.reset();
  SvcUpdateRegistration();
  RunEvents runs;
  TraceCapture trace({REGISTRAR});
  Minute();
  PrvRegistrationTick();
  const auto statuses = runs.WaitFor(1);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_NE(statuses[0], 0u);
  // The start values differ from the expected ones, so an output left unwritten fails the checks
  // below.
  uint32_t state = 9, requested = 9, delay = 0;
  PrvGetRegistrationState(&state, &requested, &delay);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(requested, 0u);
  // 7 is what PrvRegistrationBackOff gives for a delay of 5: 5 plus its half, rounded down.
  EXPECT_EQ(delay, 7u);
  EXPECT_TRUE(trace.Contains("Reg: Registration process failed to start connection"));
  char text[64] = "x";
  EXPECT_EQ(SvcGetRegistrationStatus(&state, sizeof text, text), 0u);
  EXPECT_EQ(state, 0u);

  // The node has no id while the stored one is none, in any state.
  EXPECT_EQ(SvcGetNodeObjectIdEx(0, nullptr), 104u);
  Minute();
  PrvRegistrationTick();  // the first tick after the back-off: idle again
  EXPECT_EQ(State(), uint32_t{SVC_REGISTRATION_DONE});
  EXPECT_EQ(SvcGetNodeObjectIdEx(0, nullptr), 104u);
  // Still one run: the tick that ended the back-off only changed the state and started no process.
  EXPECT_EQ(runs.WaitFor(1).size(), 1u);
}

TEST_F(RegistrationManagerTest,
       AnInstanceHeldStartingRepeatsThePassesOnlyWhileThePendingCountChanges) {
  _tagSYSINS* record = nullptr;
  Instance("held", 1300, &record);
  SvcUpdateLoadState(record, SVC_LOAD_STARTING);
  TraceCapture trace({REGISTRAR});
  EXPECT_EQ(PrvRunRegistrationProcess(0), 0u);
  // The first pass leaves one instance pending, which is a change, so a second pass follows. That
  // one also ends with one pending, so there is no third.
  EXPECT_EQ(CountLines(trace, "Reg: Failed to complete pre-register routine for instance held"),
            2u);

  // Waiting for a host that registers only in the second round: two
  // rounds, then none pending.
  trace.Clear();
  SetHostRegistered(false);
  SvcUpdateLoadState(record, SVC_LOAD_RUNNING);
  // The scripted replies are used up in order: one for the begin, then two refusals for the host.
  // After them the catalog answers normally, so the host registers and the held instance can
  // follow.
  catalog_->Script(DTBCMD_REGISTER, {0, {}, -1});  // begin
  for (int pass = 0; pass < 2; ++pass)             // the host, first round
    catalog_->Script(DTBCMD_REGISTER, {1620, {}, -1});
  EXPECT_EQ(PrvRunRegistrationProcess(0), 0u);
  EXPECT_EQ(CountLines(trace, "Reg: Successfully registered object held"), 1u);
  EXPECT_EQ(record->state & SVC_INSTANCE_OBJECT_ID_VALID, uint32_t{SVC_INSTANCE_OBJECT_ID_VALID});
}

TEST_F(RegistrationManagerTest, ShutdownMarksEveryInstanceNotRegistered) {
  _tagSYSINS* record = nullptr;
  Instance("leaving", 1300, &record);
  record->state = 0x10001;
  TraceCapture trace({REGISTRAR});
  EXPECT_EQ(PrvRunRegistrationProcess(1), 0u);
  // Only the 0x10000 bit is cleared; the low bit of 0x10001 stays.
  EXPECT_EQ(record->state, 1u);
  // Begin and end with nothing between them: a shutdown process sends no registration for an
  // instance.
  EXPECT_EQ(catalog_->SubRequests(), (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(trace.Contains("Reg: Registration process shutting down"));
}

TEST(RegistrationBackOff, RaisesByHalfUpToTheReuseTimeLessAMinute) {
  // Each pair is a delay and the next one. Half is added, rounded down (4 gives 6, 5 gives 7),
  // with 3 as the least result. 300 would give 450 but is held at 300.
  const uint32_t cases[][2] = {{0, 3}, {1, 3}, {2, 3}, {4, 6}, {5, 7}, {200, 300}, {300, 300}};
  for (const auto& c : cases) EXPECT_EQ(PrvRegistrationBackOff(c[0]), c[1]) << c[0];
}

// The step itself: the timer wakes the thread on the test clock, and the
// deinitialiser runs the shutdown registration before the thread ends.
TEST_F(RegistrationManagerTest, TheStepTicksOnItsTimerAndDeregistersAtShutdown) {
  SvcUpdateRegistrationEx(0);
  // Listening starts before the step does, because the run comes from the manager's own thread and
  // could otherwise be missed.
  RunEvents runs;
  TraceCapture trace({REGISTRAR});
  ASSERT_EQ(PrvInitRegistration(0), 0u);
  EXPECT_EQ(runs.WaitFor(1), std::vector<uint32_t>{0});
  ASSERT_EQ(PrvDeinitRegistration(), 0u);
  EXPECT_TRUE(trace.Contains("Reg: Registration manager deinitializing"));
  EXPECT_TRUE(trace.Contains("Reg: Registration process shutting down"));
  // Read without waiting: the service must already be stopped when the deinitialiser returns.
  EXPECT_EQ(SvcGetGlobalDataEx()->registration.service.state, uint32_t{SVC_SERVICE_STOPPED});
  EXPECT_EQ(hostRecord_->state & SVC_INSTANCE_OBJECT_ID_VALID, 0u);
}

}  // namespace
