// Connection-owned class-layer resources: released once when their
// connection goes away (event 0x3000F), kept when deregistered, and swept
// and reported when the manager ends.
#include "sup++/core/y_resource_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "sup++/core/y_resource.h"
#include "sup++/core/y_variant.h"
#include "sup++/thread/y_event.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/handle_runtime.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

using TQ::YConnection;
using TQ::YResource;
using TQ::YResourceManager;

const uint32_t kType = 0xF0001;
const uint32_t kConnectionGone = 0x3000F;

// Counts its deletions; may deregister itself from a manager on the way
// out, as per-connection objects do.
struct Probe : TQ::YBase {
  Probe(std::atomic<int>* deletions, YResourceManager* manager = nullptr,
        YConnection connection = YConnection())
      : YBase("Probe", true), deletions(deletions), manager(manager), connection(connection) {}
  ~Probe() override {
    // The typed handle built here does not own the object, so it only names the entry to drop and
    // cannot delete the probe a second time.
    if (manager)
      manager->DeRegisterConnectionOwnedResource(connection, YResource<Probe>(kType, handle));
    ++*deletions;
  }
  std::atomic<int>* deletions;
  // Null for probes that leave deregistration to others. When set, the manager must outlive the
  // probe, whose destructor calls it.
  YResourceManager* manager;
  YConnection connection;
  // Known only once a resource has been built around the probe, so HandOver fills it in
  // afterwards; the destructor needs it to name its own entry.
  uint64_t handle = 0;
};

// A ready class-layer handle whose ownership is handed to the caller.
uint64_t HandOver(Probe* probe) {
  // Without the release below, the end of this scope would delete the probe and the returned
  // handle would be dead.
  YResource<Probe> resource(kType, probe, "probe");
  probe->handle = resource;
  return resource.ReleaseOwnership();
}

uint32_t LiveHandles() {
  // Starts at an unlikely number, so a call that writes nothing does not pass for a count of zero.
  uint32_t count = 99;
  SvcGetResourceCountOfType(kType, &count);
  return count;
}

// The event carries the connection and 0 for one that a peer opened.
void ConnectionGone(uint64_t connection) {
  TQ::YEvent::Raise(kConnectionGone, TQ::YVariant(connection), TQ::YVariant(uint32_t{0}));
}

// The suite shares one library machine, while each test starts and stops the library on it, so
// handles left by one test are gone before the next.
class YResourceManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("y_resource_manager_test"); }
  static void TearDownTestSuite() { LibraryMachine::Remove(); }

  void SetUp() override { ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK); }
  void TearDown() override { SvcDeinitialize(kFlags); }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
  // Atomic, so that a deletion made on another thread is still counted correctly.
  std::atomic<int> deletions{0};
};

TEST_F(YResourceManagerTest, ConnectionGoneReleasesItsResourcesOnce) {
  YResourceManager manager;
  // Two connections, to show that the event releases by connection and not everything registered.
  const YConnection gone(0x4000100000011ull), staying(0x4000100000022ull);
  const uint64_t a = HandOver(new Probe(&deletions));
  const uint64_t b = HandOver(new Probe(&deletions));
  const uint64_t kept = HandOver(new Probe(&deletions));
  const uint64_t other = HandOver(new Probe(&deletions));
  manager.RegisterConnectionOwnedResource(gone, YResource<Probe>(kType, a));
  manager.RegisterConnectionOwnedResource(gone, YResource<Probe>(kType, b));
  manager.RegisterConnectionOwnedResource(gone, YResource<Probe>(kType, kept));
  manager.DeRegisterConnectionOwnedResource(gone, YResource<Probe>(kType, kept));
  manager.RegisterConnectionOwnedResource(staying, YResource<Probe>(kType, other));

  ConnectionGone(gone);
  // Of four probes, a and b go. The deregistered one and the one on the other connection remain,
  // which are the 2 live handles.
  EXPECT_EQ(deletions.load(), 2);
  EXPECT_EQ(LiveHandles(), 2u);
  // The same event again finds nothing left for this connection, so no handle is released twice.
  ConnectionGone(gone);
  EXPECT_EQ(deletions.load(), 2);

  // Both handles are still valid, so a holder that takes ownership deletes each at the end of its
  // loop pass, bringing the count from 2 to 4.
  for (uint64_t handle : {kept, other}) {
    YResource<Probe> owner(kType, handle);
    owner.TakeOwnership();
  }
  EXPECT_EQ(deletions.load(), 4);
}

TEST_F(YResourceManagerTest, ObjectDeregisteringItselfDuringTheEventDoesNotDeadlock) {
  // Each probe's destructor calls back into this manager while the manager is releasing it. A lock
  // held across the deletion would block that call, so the entries must be out of the manager's
  // hands before their objects are deleted.
  YResourceManager manager;
  const YConnection connection(0x4000100000033ull);
  for (int i = 0; i < 2; ++i) {
    const uint64_t handle = HandOver(new Probe(&deletions, &manager, connection));
    manager.RegisterConnectionOwnedResource(connection, YResource<Probe>(kType, handle));
  }
  ConnectionGone(connection);  // returns only when the handler has run
  EXPECT_EQ(deletions.load(), 2);
  EXPECT_EQ(LiveHandles(), 0u);
}

TEST_F(YResourceManagerTest, LibraryShutdownReleasesLeftClassLayerHandles) {
  // The returned handle is dropped and registered with no connection, so only the library's
  // shutdown is left to release it.
  HandOver(new Probe(&deletions));
  SvcDeinitialize(kFlags);
  EXPECT_EQ(deletions.load(), 1);
  // TearDown stops the library once more and needs a running one to stop.
  ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK);
}

// Uses the shared handle fixture instead of a library machine, so the manager's end can be watched
// on its own.
class YResourceManagerShutdownTest : public HandleRuntimeTest {
 protected:
  YResourceManagerShutdownTest() : HandleRuntimeTest(kType) {}
  std::atomic<int> deletions{0};
};

TEST_F(YResourceManagerShutdownTest, EndReleasesAndReportsLeftHandles) {
  TraceCapture trace({CRITICAL});
  {
    // The inner scope ends the manager before the counts are read. Neither handle belongs to a
    // connection: the final sweep covers every handle left, registered or not.
    YResourceManager manager;
    HandOver(new Probe(&deletions));
    HandOver(new Probe(&deletions));
  }
  EXPECT_EQ(deletions.load(), 2);
  EXPECT_EQ(LiveHandles(), 0u);
  int reports = 0;
  // One line is expected for each handle, not one for the whole sweep.
  for (const std::string& text : trace.Texts())
    if (text.find("Unput sup++ handle Y_ENTOBJENUM") != std::string::npos) ++reports;
  EXPECT_EQ(reports, 2);
}

TEST_F(YResourceManagerShutdownTest, NoReportWhenCriticalTracingIsOff) {
  TraceCapture trace;
  // A reference into the global data, so the writes below switch the level itself. It is put back
  // before the checks, since the setting would otherwise leak into later tests.
  uint8_t& critical = SvcGetGlobalDataEx()->traceEnabled[CRITICAL];
  const uint8_t saved = critical;
  critical = 0;
  {
    YResourceManager manager;
    HandOver(new Probe(&deletions));
  }
  critical = saved;
  // Only the report depends on the trace level; the probe is deleted all the same.
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_FALSE(trace.Contains("Unput sup++ handle"));
}

}  // namespace
