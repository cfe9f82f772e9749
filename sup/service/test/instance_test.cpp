// Driver instances over the test modules: the life cycle with its events,
// the refusals, the driver call's state rule, children, search and
// autodetection of a single module.
#include "sup/service/instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/event_log.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/test_modules.h"
#include "sup/test/support/trace_capture.h"

namespace {

// Built at static initialisation, before SetUpTestSuite has created the machine. kMissing names a
// library that does not exist, for the load failure with status 40.
const std::string kTst = TestModules::Name("tst");
const std::string kOne = TestModules::Name("one");
const std::string kBad = TestModules::Name("bad");
const std::string kMissing = TestModules::Name("nosuch");

// The library is started once for the whole suite, so the tests share one instance table. A test
// that leaves an instance behind fails its own TearDown and can disturb the searches of later
// tests.
class InstanceTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = 0x1 | 0x2 | 0x20000;

  static void SetUpTestSuite() {
    // Create has to come first, because the link below is placed under root(). create_symlink in
    // this form throws when the target directory is missing or the link already exists.
    LibraryMachine::Create("instance_test");
    // Module "unk" of the virtual instances, beside the program.
    std::filesystem::create_symlink(
        std::string(KT_TEST_MODULES) + "/ktwinunk.so",
        LibraryMachine::root() / "C" / "App" / "win" / "x86_64" / "ktwinunk.so");
    ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK);
  }

  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }

  void TearDown() override {
    // Every test releases what it made: only "sup" is left.
    EXPECT_EQ(Count(HANDLE_TYPE_INSTANCE), 1u);
    // The mapped libraries are checked as well as the instance count, because a module reference
    // can leak after its instance is gone.
    EXPECT_FALSE(TestModules::Mapped("tst"));
    EXPECT_FALSE(TestModules::Mapped("one"));
    EXPECT_FALSE(TestModules::Mapped("unk"));
  }

  // The status is dropped and the count starts at 0, so a call that fails without writing reads as
  // zero, which TearDown's expected 1 would expose.
  static uint32_t Count(uint32_t type) {
    uint32_t count = 0;
    SvcGetResourceCountOfType(type, &count);
    return count;
  }

  // Copies of the record's fields (the record is reached through a pin).
  struct Facts {
    uint32_t loadState, state, type, lastStartResult;
    uint64_t parent;
    std::string name;
  };
  // Pins the record, copies what the tests look at and drops the pin, so the facts stay usable
  // after the instance is released. A handle that cannot be pinned gives zeroed facts with an
  // empty name.
  static Facts Get(uint64_t handle) {
    _tagSYSINS* r = nullptr;
    Facts facts{};
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &r) != SVC_OK) return facts;
    // The low byte of state is the load state and the bits above it are flags: a state of 0x302
    // would give load state 2. The name is copied into a string here, while the pin still holds
    // the record.
    facts = {r->state & 0xFF, r->state, r->type, r->lastStartResult, r->parent, r->name};
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &r);
    return facts;
  }
};

TEST_F(InstanceTest, LifeCycleRaisesItsEventsAndHoldsTheModule) {
  // Both recorders exist before the allocation, otherwise the module load event 0x10005 would be
  // missed.
  EventLog events;
  TraceCapture trace({MODULE});
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateInstance(0, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "one", &handle), SVC_OK);
  Facts facts = Get(handle);
  EXPECT_EQ(facts.loadState, SVC_LOAD_STOPPED);
  EXPECT_EQ(facts.state & SVC_INSTANCE_REPORTED, SVC_INSTANCE_REPORTED);
  EXPECT_EQ(facts.type, 0x7E57u);  // the module's class id
  // Parent 0 was passed to the allocation, and the record shows the sup instance: that is the
  // parent an instance gets when none is given.
  EXPECT_EQ(facts.parent, SvcGetGlobalDataEx()->supInstance);
  EXPECT_TRUE(TestModules::Mapped("tst"));

  ASSERT_EQ(SvcStartInstance(handle, 0), SVC_OK);
  EXPECT_EQ(Get(handle).loadState, SVC_LOAD_RUNNING);
  // Started already: no second start.
  EXPECT_EQ(SvcStartInstance(handle, 0), SVC_OK);
  EXPECT_TRUE(trace.Contains("Ins: Instance one of driver tst has been started"));

  ASSERT_EQ(SvcStopInstance(handle), SVC_OK);
  EXPECT_EQ(Get(handle).loadState, SVC_LOAD_STOPPED);
  EXPECT_EQ(SvcStopInstance(handle), SVC_OK);  // stopped already
  ASSERT_EQ(SvcReleaseInstance(handle), SVC_OK);
  EXPECT_FALSE(SvcIsInstanceResourceValid(handle));

  std::vector<uint32_t> ids;
  // Other event ids may be raised meanwhile, so only the range of module and instance events is
  // kept, in the order of arrival.
  for (const auto& e : events.Entries())
    if (e.first >= 0x10005 && e.first <= 0x1000A) ids.push_back(e.first);
  // In order: module loaded, instance allocated, started, stopped, released, module unloaded. The
  // library goes last because the instance holds it until its own release. Each id appears once
  // although start and stop were both called twice, so the repeated calls raise nothing.
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x10005, 0x10009, 0x10007, 0x10008, 0x1000A, 0x10006}));
  EXPECT_TRUE(trace.Contains("Ins: Instance one of driver tst has been stopped"));
  EXPECT_TRUE(trace.Contains("Ins: Instance one of driver tst has been released"));
}

TEST_F(InstanceTest, RefusedAllocationsGiveTheirStatusAndLeaveNothing) {
  uint64_t first = 0;
  // This instance stays alive through all rows: it is the one the duplicate rows collide with, and
  // it occupies module "one" for the row that expects 37.
  ASSERT_EQ(SvcAllocateInstance(0, SVC_INSTANCE_ANY_TYPE, kOne.c_str(), "single", &first), SVC_OK);
  // The counts are taken after the first allocation, so each row can be checked for leaving no
  // instance and no module behind.
  const uint32_t instances = Count(HANDLE_TYPE_INSTANCE);
  const uint32_t modules = Count(HANDLE_TYPE_MODULE);
  // The duplicate rows load "tst" while the existing instance belongs to "one": name, without
  // case, and type decide, not the module. The row "another" has a fresh name and is still
  // refused, because "one" already has its instance.
  struct {
    const char* module;
    const char* name;
    uint32_t type;
    uint32_t status;
    const char* trace;
  } const rows[] = {
      {kTst.c_str(), "", SVC_INSTANCE_ANY_TYPE, 36,
       "Ins: Instance cannot be loaded without a name"},
      {kTst.c_str(), nullptr, SVC_INSTANCE_ANY_TYPE, 36,
       "Ins: Instance cannot be loaded without a name"},
      {kTst.c_str(), "SINGLE", 0x7E57, 62, "Ins: Duplicate instance of SINGLE found"},
      {kTst.c_str(), "single", SVC_INSTANCE_ANY_TYPE, 62,
       "Ins: Duplicate instance of single found"},
      {kOne.c_str(), "another", SVC_INSTANCE_ANY_TYPE, 37, nullptr},
      {kBad.c_str(), "x", SVC_INSTANCE_ANY_TYPE, 5, nullptr},
      {kMissing.c_str(), "x", SVC_INSTANCE_ANY_TYPE, 40, nullptr},
  };
  for (const auto& row : rows) {
    // std::string must not be built from a null pointer, and one row has a null name.
    const std::string label = row.name ? row.name : "(null)";
    // A capture per row, so a message from an earlier row cannot satisfy a later one.
    TraceCapture trace({CRITICAL});
    uint64_t handle = 0;
    EXPECT_EQ(SvcAllocateInstance(0, row.type, row.module, row.name, &handle), row.status) << label;
    // A duplicate hands back the handle of the instance already there; every other refusal gives
    // 0. The test still releases first only once at the end, so that handle is not an extra
    // reference to give back.
    EXPECT_EQ(handle, row.status == 62 ? first : 0u) << label;
    if (row.trace) {
      EXPECT_TRUE(trace.Contains(row.trace)) << label;
    }
    EXPECT_EQ(Count(HANDLE_TYPE_INSTANCE), instances) << label;
    EXPECT_EQ(Count(HANDLE_TYPE_MODULE), modules) << label;
  }
  // Another type is not a duplicate.
  uint64_t other = 0;
  EXPECT_EQ(SvcAllocateInstance(0, 1, kTst.c_str(), "single", &other), SVC_OK);
  EXPECT_EQ(SvcReleaseInstance(other), SVC_OK);
  EXPECT_EQ(SvcReleaseInstance(first), SVC_OK);
}

TEST_F(InstanceTest, AModuleMaySupplyALargerRecord) {
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, kOne.c_str(), "big", &handle),
            SVC_OK);
  _tagSYSINS* r = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &r), SVC_OK);
  // The size comes from the module, not from sizeof(_tagSYSINS). It must stay above the size of
  // the base record, or the unsigned length of the memset below would wrap.
  EXPECT_EQ(r->recordSize, 1000u);
  // The private area behind the record is the module's to use.
  memset(reinterpret_cast<char*>(r) + sizeof(_tagSYSINS), 0x5A, 1000 - sizeof(_tagSYSINS));
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &r);
  // The module takes its record back (a leak or a double free otherwise).
  EXPECT_EQ(SvcReleaseInstance(handle), SVC_OK);
}

// Counts for the whole process and is not reset. A second test using VirtualEntry would have to
// compare differences instead of the absolute 0 and 1.
uint32_t g_virtualCalls = 0;
// Accepts IOCMD_PRE_REGISTER only and answers 3 to every other opcode, so an unexpected call would
// show in its status as well as in the counter.
uint32_t VirtualEntry(_tagSYSINS*, uint32_t opcode, _tagVariant*) {
  ++g_virtualCalls;
  return opcode == IOCMD_PRE_REGISTER ? 0 : 3;
}

TEST_F(InstanceTest, AVirtualInstanceRunsTheCallersDriverEntry) {
  EventLog events;
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateVirtualInstance(0, "virtual", 0x99, 600, VirtualEntry, &handle), SVC_OK);
  // Even with the entry supplied by the caller the instance holds a module: "unk", found through
  // the link made in SetUpTestSuite.
  EXPECT_TRUE(TestModules::Mapped("unk"));
  Facts facts = Get(handle);
  EXPECT_EQ(facts.type, 0x99u);
  EXPECT_EQ(facts.state & SVC_INSTANCE_REPORTED, 0u);
  EXPECT_EQ(events.Texts(0x10009), std::vector<std::string>{"virtual"});
  uint64_t again = 0;
  // Virtual instances obey the same duplicate rule: the name matches without case, the type is
  // equal, and the existing handle comes back with 62.
  EXPECT_EQ(SvcAllocateVirtualInstance(0, "VIRTUAL", 0x99, 0, VirtualEntry, &again), 62u);
  EXPECT_EQ(again, handle);
  // Not reported: the loader does not start it; the caller's entry answers.
  EXPECT_EQ(SvcStartInstance(handle, 0), SVC_OK);
  EXPECT_EQ(g_virtualCalls, 0u);
  // A direct driver call does reach the caller's entry, which takes the counter from 0 to 1.
  EXPECT_EQ(SvcCallDriverByResource(handle, IOCMD_PRE_REGISTER, nullptr), SVC_OK);
  EXPECT_EQ(g_virtualCalls, 1u);
  EXPECT_EQ(SvcReleaseInstance(handle), SVC_OK);
}

TEST_F(InstanceTest, OpcodesNeedARunningInstanceUnlessMarkedForAnyState) {
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateInstance(0, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "driven", &handle), SVC_OK);
  // The instance is allocated but not started, so IOCMD_CONFIG is refused with 38, while
  // IOCMD_PRE_REGISTER passes in the same state. After the start below, IOCMD_CONFIG passes too.
  EXPECT_EQ(SvcCallDriverByResource(handle, IOCMD_CONFIG, nullptr), 38u);
  EXPECT_EQ(SvcCallDriverByResource(handle, IOCMD_PRE_REGISTER, nullptr), SVC_OK);
  EXPECT_EQ(SvcIsInstanceRunningByResource(handle), 0u);
  ASSERT_EQ(SvcStartInstance(handle, 0), SVC_OK);
  EXPECT_EQ(SvcCallDriverByResource(handle, IOCMD_CONFIG, nullptr), SVC_OK);
  EXPECT_EQ(SvcIsInstanceRunningByResource(handle), 1u);
  // Released while still running: no separate stop is required first.
  EXPECT_EQ(SvcReleaseInstance(handle), SVC_OK);
  // IOCMD_PRE_REGISTER passes in any load state, so this failure can come only from the handle
  // being gone.
  EXPECT_NE(SvcCallDriverByResource(handle, IOCMD_PRE_REGISTER, nullptr), SVC_OK);
  EXPECT_EQ(SvcIsValidInstance(nullptr), 0u);
}

TEST_F(InstanceTest, StopWaitsUntilTheDriverReportsItStopped) {
  TraceCapture trace({MODULE});
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "slow", &handle),
            SVC_OK);
  // The driver answers the stop at once and reports load state 0 later.
  ASSERT_EQ(SvcStopInstance(handle), SVC_OK);
  // Read straight after the stop with no wait in the test, so the stop call itself must have
  // waited for the driver's late report.
  EXPECT_EQ(Get(handle).loadState, SVC_LOAD_STOPPED);
  EXPECT_TRUE(trace.Contains("Ins: Instance slow of driver tst has been stopped"));
  EXPECT_EQ(SvcReleaseInstance(handle), SVC_OK);
}

TEST_F(InstanceTest, AFailedStartLeavesItStoppedWithTheResult) {
  EventLog events;
  TraceCapture trace({CRITICAL});
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateInstance(0, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "failing", &handle),
            SVC_OK);
  // The 5 is returned to the caller and also kept in lastStartResult, where it can be read after
  // the call.
  EXPECT_EQ(SvcStartInstance(handle, 0), 5u);
  Facts facts = Get(handle);
  EXPECT_EQ(facts.loadState, SVC_LOAD_STOPPED);
  EXPECT_EQ(facts.lastStartResult, 5u);
  EXPECT_TRUE(trace.Contains("Ins: Instance failing could not be started"));
  // A failed start must not raise the started event, or listeners would count an instance that
  // never ran.
  EXPECT_TRUE(events.Texts(0x10007).empty());
  EXPECT_EQ(SvcReleaseInstance(handle), SVC_OK);
}

TEST_F(InstanceTest, ReleasingAParentReleasesItsChildrenFirst) {
  uint64_t parent = 0, child = 0, grandchild = 0;
  ASSERT_EQ(SvcAllocateInstance(0, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "parent", &parent), SVC_OK);
  // Here the parent is the second argument, whereas SvcAllocateInstance takes it first. Only the
  // child is started, so only it has something to stop later.
  ASSERT_EQ(
      SvcAllocateAndStartInstance(0, parent, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "child", &child),
      SVC_OK);
  ASSERT_EQ(
      SvcAllocateInstance(child, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "grandchild", &grandchild),
      SVC_OK);
  // Created after the tree is built, so the log holds nothing but the events of the release.
  EventLog events;
  EXPECT_EQ(SvcReleaseInstance(parent), SVC_OK);
  EXPECT_EQ(events.Texts(0x10008), std::vector<std::string>{"child"});
  // The deepest instance goes first, so no child outlives its parent. The one release ends all
  // three handles; releasing child or grandchild again would use dead handles.
  EXPECT_EQ(events.Texts(0x1000A), (std::vector<std::string>{"grandchild", "child", "parent"}));
}

TEST_F(InstanceTest, ALongNameIsCutAtACharacterBoundary) {
  // 254 bytes, then a two-byte character that would end at byte 256.
  const std::string name = std::string(254, 'n') + "\xC3\xA9" + "tail";
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateInstance(0, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), name.c_str(), &handle),
            SVC_OK);
  // The name given is 254 + 2 + 4 = 260 bytes. A plain cut after 255 bytes would keep 0xC3 without
  // 0xA9, a broken UTF-8 character, so the whole character is dropped and 254 bytes remain.
  EXPECT_EQ(Get(handle).name, std::string(254, 'n'));
  EXPECT_EQ(SvcReleaseInstance(handle), SVC_OK);
}

TEST_F(InstanceTest, FindMatchesEveryGivenCriterion) {
  uint64_t a = 0, b = 0;
  // "alpha" stays stopped under sup and "beta" runs under "alpha", so state, parent and probe can
  // each tell the two apart.
  ASSERT_EQ(SvcAllocateInstance(0, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "alpha", &a), SVC_OK);
  ASSERT_EQ(SvcAllocateAndStartInstance(0, a, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "beta", &b),
            SVC_OK);
  const uint64_t sup = SvcGetGlobalDataEx()->supInstance;
  // Criteria a row does not use hold their neutral value: null, ANY, NO_PROBE or parent 0.
  // "module" fits both instances and expects the one allocated first. "probe" expects b, because
  // the stopped a refuses IOCMD_CONFIG. "none" names an existing instance and an existing type,
  // but no instance has both.
  struct {
    const char* label;
    const char* name;
    const char* module;
    uint32_t mask, type, probe;
    uint64_t parent;
    uint64_t found;  // 0: 64
  } const rows[] = {
      {"name", "BETA", nullptr, SVC_INSTANCE_ANY_STATE, SVC_INSTANCE_ANY_TYPE,
       SVC_INSTANCE_NO_PROBE, 0, b},
      {"module", nullptr, "TST", SVC_INSTANCE_ANY_STATE, SVC_INSTANCE_ANY_TYPE,
       SVC_INSTANCE_NO_PROBE, 0, a},
      {"running", nullptr, "tst", SVC_LOAD_RUNNING, SVC_INSTANCE_ANY_TYPE, SVC_INSTANCE_NO_PROBE, 0,
       b},
      {"type", nullptr, nullptr, SVC_INSTANCE_ANY_STATE, SVC_INSTANCE_TYPE_SUP,
       SVC_INSTANCE_NO_PROBE, 0, sup},
      {"parent", nullptr, nullptr, SVC_INSTANCE_ANY_STATE, SVC_INSTANCE_ANY_TYPE,
       SVC_INSTANCE_NO_PROBE, a, b},
      {"probe", nullptr, "tst", SVC_INSTANCE_ANY_STATE, SVC_INSTANCE_ANY_TYPE, IOCMD_CONFIG, 0, b},
      {"none", "alpha", nullptr, SVC_INSTANCE_ANY_STATE, SVC_INSTANCE_TYPE_SUP,
       SVC_INSTANCE_NO_PROBE, 0, 0},
  };
  for (const auto& row : rows) {
    // Starts at 1 so that the "none" row proves the call writes 0 when nothing matches.
    uint64_t found = 1;
    EXPECT_EQ(SvcFindInstanceEx(row.name, row.module, nullptr, nullptr, nullptr, row.mask, row.type,
                                row.probe, nullptr, row.parent, &found),
              row.found ? SVC_OK : SVC_NOT_FOUND)
        << row.label;
    EXPECT_EQ(found, row.found) << row.label;
  }
  // This also releases b, which is a child of a.
  EXPECT_EQ(SvcReleaseInstance(a), SVC_OK);
}

TEST_F(InstanceTest, AutodetectStartsOnlyWhenTheModuleAnswersYes) {
  // The call gives no handle back, so the instance has to be looked up by name below before it can
  // be checked and released.
  EXPECT_EQ(SvcAutodetect(0, 0, kTst.c_str(), "detected"), SVC_OK);
  EXPECT_EQ(SvcAutodetect(0, 0, kOne.c_str(), "refused"), SVC_NOT_FOUND);
  uint64_t handle = 0;
  EXPECT_EQ(SvcFindInstanceEx("refused", nullptr, nullptr, nullptr, nullptr, SVC_INSTANCE_ANY_STATE,
                              SVC_INSTANCE_ANY_TYPE, SVC_INSTANCE_NO_PROBE, nullptr, 0, &handle),
            SVC_NOT_FOUND);
  // A module that answers no is unloaded again, and no instance named "refused" remains.
  EXPECT_FALSE(TestModules::Mapped("one"));
  ASSERT_EQ(
      SvcFindInstanceEx("detected", nullptr, nullptr, nullptr, nullptr, SVC_INSTANCE_ANY_STATE,
                        SVC_INSTANCE_ANY_TYPE, SVC_INSTANCE_NO_PROBE, nullptr, 0, &handle),
      SVC_OK);
  EXPECT_EQ(Get(handle).loadState, SVC_LOAD_RUNNING);
  EXPECT_EQ(SvcReleaseInstance(handle), SVC_OK);
}

TEST_F(InstanceTest, RegistrationWordsOutsideTheirRangeGive3) {
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateInstance(0, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "words", &handle), SVC_OK);
  _tagSYSINS* r = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &r), SVC_OK);
  // Cleared by hand, because otherwise the check after the refused updates could not tell an old
  // mark from a new one.
  r->state &= ~SVC_INSTANCE_REGISTRATION_CHANGED;
  uint32_t value = 0;
  // 4 and 24 are refused and 23 is accepted, so 23 is the last word that can be written. A refused
  // update must also leave the changed mark alone.
  EXPECT_EQ(SvcUpdateRegistrationInfo(r, 4, 1), 3u);
  EXPECT_EQ(SvcUpdateRegistrationInfo(r, 24, 1), 3u);
  EXPECT_EQ(SvcGetRegistrationInfo(r, 24, &value), 3u);
  EXPECT_EQ(r->state & SVC_INSTANCE_REGISTRATION_CHANGED, 0u);
  // An accepted update stores the value and sets the changed mark, both checked below.
  EXPECT_EQ(SvcUpdateRegistrationInfo(r, 23, 7), SVC_OK);
  EXPECT_EQ(SvcGetRegistrationInfo(r, 23, &value), SVC_OK);
  EXPECT_EQ(value, 7u);
  EXPECT_NE(r->state & SVC_INSTANCE_REGISTRATION_CHANGED, 0u);
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &r);
  EXPECT_EQ(SvcReleaseInstance(handle), SVC_OK);
}

}  // namespace
