// The manager on the test clock: start-up by platform, refreshes, lookups
// by catalog path, scans and shut-down.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "dtb++/client/y_ent_path.h"
#include "dtb/client/path.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods/service/class_driver.h"
#include "platform/clock.h"
#include "sup++/core/y_error.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/test/support/trace_capture.h"
#include "support/catalogue_writers.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace {

// The record starts zeroed and at most size minus one characters are copied, so the name stays
// terminated; a longer name is cut without notice.
_tagDTBCOMP Component(uint32_t classId, const char* name) {
  _tagDTBCOMP component{};
  component.classId = classId;
  component.nameType = 5;
  std::strncpy(component.name, name, sizeof component.name - 1);
  return component;
}

// A path below a network and this host.
DTB::YEntPath HostPath(std::initializer_list<_tagDTBCOMP> below) {
  // The network and host components always come first. HostPath({}) therefore names the host
  // itself, which a started manager answers with its root container.
  DTB::YEntPath path;
  path.AddComponent(Component(1025, "Network"));
  path.AddComponent(Component(1027, "node1"));
  for (const auto& component : below) path.AddComponent(component);
  return path;
}

// A root child that counts its refreshes and fails them when told.
class RefreshedObject : public TestObject {
 public:
  using TestObject::TestObject;
  void RefreshObjects() override {
    // Counts before it may throw, so a failed attempt shows in the count too.
    ++refreshes;
    if (fail) TQ::YRaise(VAM_EXC, 5, 0, __LINE__, "test", "RefreshedObject::RefreshObjects");
  }
  int refreshes = 0;
  bool fail = false;
};

// Time moves only when a test advances the clock, so waits of many minutes take no real time and
// land on exact seconds.
class VamManagerTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    platform::StartTestClock();
  }
  void TearDown() override {
    // Runs after tests that never started the manager and after one that has already shut it down,
    // so Deinitialize must bear both. It comes before the clock is stopped, while the manager's
    // time source is still the test's.
    scope_.manager().Deinitialize();
    platform::StopTestClock();
    VamSuite::TearDown();
  }

  // Starts the manager and hangs a counting object under the root.
  std::shared_ptr<RefreshedObject> StartWithWatchedChild() {
    // The root exists only after Initialize, and the child needs it as its parent.
    scope_.manager().Initialize();
    auto root = scope_.manager().GetRootContainer();
    auto child = std::make_shared<RefreshedObject>(root, TestRecord(1815, "Watched"));
    // The tree is changed under its lock, which is held until this method returns. Naming the root
    // as parent is not enough: the child is attached by AddObject.
    TQ::YMutex::YLock lock = scope_.manager().GetTreeLock().Lock();
    root->AddObject(child);
    return child;
  }

  // The test clock counts in milliseconds, so 599 seconds become 599000.
  static void AdvanceSeconds(uint64_t seconds) { platform::AdvanceTestClock(seconds * 1000); }

  ManagerScope scope_;
};

TEST_F(VamManagerTest, UnforcedRefreshWaitsSixHundredSeconds) {
  auto child = StartWithWatchedChild();
  YVamManager& manager = scope_.manager();
  // This refresh sets the time from which the 600 seconds are counted.
  manager.RefreshObjects(true);
  ASSERT_EQ(child->refreshes, 1);

  TraceCapture trace({VAM_OBJECT});
  AdvanceSeconds(599);
  manager.RefreshObjects(false);
  EXPECT_EQ(child->refreshes, 1);
  EXPECT_TRUE(trace.Contains("Not refreshing object tree because we just did it 599 seconds ago."));
  EXPECT_FALSE(trace.Contains("Refreshing client context for listing: start"));

  // Brings the age from 599 to exactly 600 seconds, which is enough: the wait ends at 600, not
  // after it.
  AdvanceSeconds(1);
  manager.RefreshObjects(false);
  EXPECT_EQ(child->refreshes, 2);
  EXPECT_TRUE(trace.Contains("Refreshing client context for listing: start"));
  // The duration is 0 because nothing advances the clock during the refresh.
  EXPECT_TRUE(trace.Contains("Refreshing client context for listing: finish (0 seconds)"));
  // A forced one does not wait.
  manager.RefreshObjects(true);
  EXPECT_EQ(child->refreshes, 3);
}

TEST_F(VamManagerTest, AFailedRefreshStillCountsAsDone) {
  auto child = StartWithWatchedChild();
  child->fail = true;
  TraceCapture trace({VAM_OBJECT});
  // The child's error passes through the manager to the caller, and the finish line is not traced.
  EXPECT_EQ(Thrown([&] { scope_.manager().RefreshObjects(true); }).GetCcode(), 5u);
  EXPECT_FALSE(trace.Contains("finish"));
  // From here the child would refresh without error, so a count still at 1 shows that the failed
  // attempt started the waiting time and held this one off.
  child->fail = false;
  AdvanceSeconds(599);
  scope_.manager().RefreshObjects(false);
  EXPECT_EQ(child->refreshes, 1);
}

TEST_F(VamManagerTest, NoRefreshWhileAnyJobContextIsStored) {
  auto child = StartWithWatchedChild();
  YVamManager& manager = scope_.manager();
  // A context without task (handle 0) holds refreshes off as well.
  manager.StoreJobContext(
      std::make_shared<YJobContext>(nullptr, YJobContextBase::INIT_LEVEL_BACKUP), nullptr);
  TraceCapture trace({VAM_OBJECT});
  // An hour is far beyond the 600 seconds, so only the stored context can hold the refreshes off.
  // The forced one is held off too, unlike in the waiting period.
  AdvanceSeconds(3600);
  manager.RefreshObjects(true);
  manager.RefreshObjects(false);
  EXPECT_EQ(child->refreshes, 0);
  EXPECT_TRUE(trace.Contains("Not refreshing object tree because a job is already running"));
  // The context was stored with a null task and so is filed under handle 0. The explicit type
  // passes 0 as a handle value rather than a null pointer.
  manager.RemoveJobContext(uint64_t{0}, nullptr);
  manager.RefreshObjects(true);
  EXPECT_EQ(child->refreshes, 1);
}

TEST_F(VamManagerTest, FindObjectWalksContainerAndObjectComponents) {
  YVamManager& manager = scope_.manager();
  // Without a root, the bare host path gives null, while a path with a component below the host
  // throws 64. Callers have to handle both.
  EXPECT_EQ(manager.FindObject(HostPath({}), nullptr), nullptr) << "no root before start-up";
  EXPECT_EQ(Thrown([&] {
              manager.FindObject(HostPath({Component(1814, "System State")}), nullptr);
            }).GetCcode(),
            64u);

  manager.Initialize();
  ListCatalogueWriters(manager);
  auto root = manager.GetRootContainer();
  ASSERT_NE(root, nullptr);
  // Finds the expected objects one level at a time by name. The path lookups below must return
  // these same objects, not equal copies.
  auto state = root->FindObject(TQ::YString("System State"));
  auto registry = state->FindObject(TQ::YString("Registry"));
  auto files = root->FindObject(TQ::YString("File Systems"));
  EXPECT_EQ(manager.FindObject(HostPath({}), nullptr), root);
  EXPECT_EQ(manager.FindObject(
                HostPath({Component(1814, "System State"), Component(1815, "Registry")}), nullptr),
            registry);
  // A file-system component ends the walk at the object before it.
  EXPECT_EQ(manager.FindObject(HostPath({Component(1814, "File Systems"), Component(1538, "C:"),
                                         Component(1538, "Data")}),
                               nullptr),
            files);

  // Class 1539 straight below "File Systems" is an error, although 1538 in that place ends the
  // walk quietly. The second row differs from an existing object only in the case of one letter,
  // so names are compared exactly.
  const struct {
    const char* what;
    DTB::YEntPath path;
  } failures[] = {
      {"another leaf class", HostPath({Component(1814, "File Systems"), Component(1539, "f")})},
      {"no such child", HostPath({Component(1814, "System State"), Component(1815, "registry")})},
  };
  for (const auto& row : failures) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Thrown([&] { manager.FindObject(row.path, nullptr); }).GetCcode(), 64u);
  }
}

TEST_F(VamManagerTest, ScanOfTheHostListsTheRootAndGivesThreeWithoutOne) {
  YVamManager& manager = scope_.manager();
  // make_unique zeroes the structure, so the open call finds no leftovers beside the path copied
  // in below.
  auto scan = std::make_unique<_tagODSSCAN>();
  DTB::YEntPath path = HostPath({});
  // The path converts to its raw record, which is copied with the length it states itself. The
  // pointer leads into path, so path has to outlive the copy.
  const _tagDTBPATH_HDR* record = path;
  std::memcpy(scan->scanPath, record, EntGetPathLength(record));
  EXPECT_EQ(Thrown([&] { manager.ScanControl(1814, IOCMD_ODS_SCAN_OPEN, scan.get()); }).GetCcode(),
            3u);

  manager.Initialize();
  // The structure that failed before start-up is used again. Open, read and close must share it in
  // this order, and read leaves the entry it found in scanEntry.
  manager.ScanControl(1814, IOCMD_ODS_SCAN_OPEN, scan.get());
  manager.ScanControl(1814, IOCMD_ODS_SCAN_READ, scan.get());
  // The root's first visible child.
  EXPECT_NE(manager.GetRootContainer()->FindObject(TQ::YString(scan->scanEntry.name)), nullptr);
  manager.ScanControl(1814, IOCMD_ODS_SCAN_CLOSE, scan.get());
}

TEST_F(VamManagerTest, SixZeroWorkstationWithoutServicePackHasNoTree) {
  // The global version is handed out as const, but SetOsVersion takes only major and minor, so
  // product type and service pack are written through the cast. The change is seen by the whole
  // process, hence the saved copy put back at the end.
  auto& version = const_cast<TQ::YOsVersionInfoEx&>(SvcGetGlobal()->GetVersionInfo());
  const TQ::YOsVersionInfoEx saved = version;
  SetOsVersion(6, 0);
  // Product type 1 is a workstation and 3 a server. Only the workstation without a service pack is
  // refused, and only by a build for 0x600 or later; the server passes with service pack 0.
  const struct {
    uint8_t productType;
    uint16_t servicePack;
    bool tree;
  } cases[] = {
      {1, 0, KT_VAM_WINVER < 0x600},  // the older builds never refuse
      {1, 1, true},
      {3, 0, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.productType) + " sp " + std::to_string(row.servicePack));
    version.majorVersion = 6;
    version.minorVersion = 0;
    version.productType = row.productType;
    version.servicePackMajor = row.servicePack;
    TraceCapture trace;
    // Each row starts a manager of its own, so no tree from an earlier row can be mistaken for a
    // new one.
    ManagerScope scope;
    scope.manager().Initialize();
    EXPECT_EQ(scope.manager().GetRootContainer() != nullptr, row.tree);
    // A refusal is not an exception: Initialize returns, the root stays null, and the trace line
    // is the sign of the reason.
    EXPECT_EQ(trace.Contains("Platform not compatible"), !row.tree);
    scope.manager().Deinitialize();
  }
  version = saved;
}

TEST_F(VamManagerTest, DeinitializeEndsJobsAndDropsTheTree) {
  YVamManager& manager = scope_.manager();
  manager.Initialize();
  auto job = std::make_shared<YJobContext>(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  // The manager shares ownership with the test, so the job is still there to be examined after the
  // manager has dropped it.
  manager.StoreJobContext(job, nullptr);
  job->Initialize();
  // Makes sure the job has really selected objects from the tree, so that the shut-down below
  // meets a job in use.
  EXPECT_GT(job->GetSelectedObjectCount(), 0u);
  manager.Deinitialize();
  EXPECT_EQ(manager.GetRootContainer(), nullptr);
  EXPECT_TRUE(job->IsCancelled()) << "de-initialised";
  // The context is forgotten as well as cancelled: looking up handle 0 now throws 64.
  EXPECT_EQ(Thrown([&] { manager.GetJobContext(uint64_t{0}, nullptr); }).GetCcode(), 64u);
}

}  // namespace
