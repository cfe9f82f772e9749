// The DFS and FRS replication objects in process over the scripted
// snapshot service: which component gives the one child, the DFS object's
// binding and authoritative restore options, and the FRS object's restore
// steps in WinPE, where neither the service nor the registry is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/sysstate/y_dfs_container.h"
#include "ods++/server/vam/sysstate/y_dfs_object.h"
#include "ods++/server/vam/sysstate/y_frs_container.h"
#include "ods++/server/vam/sysstate/y_frs_object.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/vss_service.h"
#include "ods++/server/vam/test/support/writer_xml.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "platform/registry.h"
#include "platform/service_table.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/task_record.h"

namespace {

namespace fs = std::filesystem;

const char kDfs[] = "2707761B-2324-473D-88EB-EB007A359533";
const char kFrs[] = "D76F5A28-3092-4589-BA48-2958FB88CE29";
// The slash in "Backup/Restore" belongs to the key's name; registry levels are split only at the
// backslashes.
const char kStartupKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\NtFrs\\Parameters\\Backup/Restore\\Process at Startup";

// Each writer mixes one component that must be handled with near misses. The DFSR captions "SYSVOL
// Share" and "SYSVOL share" differ only in case, as do the FRS logical paths "SYSVOL" and
// "sysvol", so a comparison that ignored case would give a second child. The DFSR component count
// also matters: the authoritative restore test expects one call for each of the three.
std::string Writers() {
  return "<writers>\n" +
         WriterXml(kDfs, "f1f1f1f1", 1, "DFSR",
                   "<component name=\"s1\" logicalPath=\"SYSVOL\" caption=\"SYSVOL Share\"/>"
                   "<component name=\"s2\" logicalPath=\"SYSVOL2\" caption=\"SYSVOL share\"/>"
                   "<component name=\"d\" logicalPath=\"Data\" caption=\"Data\"/>") +
         WriterXml(kFrs, "f1f1f1f1", 2, "FRS",
                   "<component name=\"f1\" logicalPath=\"SYSVOL\"/>"
                   "<component name=\"f2\" logicalPath=\"sysvol\"/>"
                   "<component name=\"f3\" logicalPath=\"Other\"/>") +
         "</writers>\n";
}

class ReplicationObjectsTest : public VamSuite {
 protected:
  // The order matters: the writers must be on disk before the refresh that turns them into
  // objects, and the capture must be open by then so that the handling decisions traced during the
  // refresh can be checked by the tests.
  void SetUp() override {
    VamSuite::SetUp();
    fs::create_directories(LibraryMachine::root() / "C");
    WriteVssService(Writers());
    scope_.manager().Initialize();
    trace_ = std::make_unique<TraceCapture>(std::initializer_list<uint32_t>{VAM_DFS, VAM_FRS});
    scope_.manager().RefreshObjects(true);
    state_ = scope_.manager().GetRootContainer()->FindObject(TQ::YString("System State"));
    ASSERT_NE(state_, nullptr);
    // The cast gives null both for a missing object and for one of another type, so the assertions
    // below cover both cases.
    dfs_ = std::dynamic_pointer_cast<YDfsContainer>(
        state_->FindObject(TQ::YString("Distributed File System Replication")));
    frs_ = std::dynamic_pointer_cast<YFrsContainer>(
        state_->FindObject(TQ::YString("File Replication Service")));
    ASSERT_NE(dfs_, nullptr);
    ASSERT_NE(frs_, nullptr);
    task_ = std::make_unique<TaskRecord>();
  }
  // Runs even when an assertion in SetUp or in the test has failed. Only the WinPE bit is cleared,
  // leaving the other global flags alone, and the fixture's object references are dropped before
  // the manager that supplied them is deinitialized.
  void TearDown() override {
    SvcGetGlobalDataEx()->flags &= ~uint32_t{SVC_INIT_WINPE};
    trace_.reset();
    dfs_.reset();
    frs_.reset();
    state_.reset();
    scope_.manager().Deinitialize();
    task_.reset();
    VamSuite::TearDown();
  }

  // A restore context of the job with a task, served by the container's
  // own manager with the writers listed.
  YObjectBase::Context RestoreContext(const std::shared_ptr<YObject>& object,
                                      const std::shared_ptr<YObject>& container, YJobContext& job) {
    // The context is created with the taskless job and then pointed at the caller's job. Only the
    // address is taken, so the caller must declare the job before the context, which makes it
    // outlive the context.
    auto context = object->CreateObjectContext(&taskless_);
    context->m_jobContext = &job;
    auto served = container->CreateObjectContext(&taskless_);
    served->m_jobContext = &job;
    // The container's context is stored in the job rather than returned; its manager is the one
    // set up for listing below.
    job.StoreObjectContext(served);
    auto* own = dynamic_cast<YVssObjectContext*>(served.get());
    // A fatal assertion can't be used in a function that returns a value, so the failure is
    // recorded here and the null is guarded separately.
    EXPECT_NE(own, nullptr);
    if (own) own->m_vssManager.InitializeForListing();
    return context;
  }

  ManagerScope scope_;
  std::unique_ptr<TraceCapture> trace_;
  std::shared_ptr<YObject> state_;
  std::shared_ptr<YDfsContainer> dfs_;
  std::shared_ptr<YFrsContainer> frs_;
  std::unique_ptr<TaskRecord> task_;
  YJobContext taskless_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
};

TEST_F(ReplicationObjectsTest, OnlyTheSysvolComponentGivesAChild) {
  // Named by the full path, escaped into one scan name.
  EXPECT_EQ(ChildNames(dfs_), std::vector<std::string>{"%5BSYSVOL%5Bs1"});
  // The FRS child is named by the logical path alone, without the component name f1, whereas the
  // DFS name carries both SYSVOL and s1.
  EXPECT_EQ(ChildNames(frs_), std::vector<std::string>{"SYSVOL"});
  for (const char* line : {"Checking for handling component true", "Handling SYSVOL Share",
                           "Not handling SYSVOL share", "Not handling Data", "Handling SYSVOL",
                           "Not handling sysvol", "Not handling Other"})
    EXPECT_TRUE(trace_->Contains(line)) << line;
  auto share =
      std::dynamic_pointer_cast<YDfsObject>(dfs_->FindObject(TQ::YString("%5BSYSVOL%5Bs1")));
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(share->GetRestoreOrder(), 7500u);
  const auto& bound = share->GetBoundComponents();
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_TRUE(share->IsBoundComponent(bound.front()));
  EXPECT_FALSE(dfs_->IsBoundComponent(bound.front())) << "the container binds none";
  EXPECT_FALSE(frs_->IsBoundComponent(bound.front()));
}

// An empty binding must mean no components, not all of them; this is checked first on the query
// and then on the calls a backup makes.
TEST_F(ReplicationObjectsTest, ADfsObjectWithoutBoundComponentsTakesNone) {
  auto share =
      std::dynamic_pointer_cast<YDfsObject>(dfs_->FindObject(TQ::YString("%5BSYSVOL%5Bs1")));
  ASSERT_NE(share, nullptr);
  // Taken as a copy before the rebinding, because the object's list is empty afterwards.
  const auto component = share->GetBoundComponents().front();
  share->BindComponents(share->GetBoundInstanceId(), {});
  // The fixture's capture listens only to the DFS and FRS trace classes, so the critical message
  // needs its own.
  TraceCapture critical({CRITICAL});
  EXPECT_FALSE(share->IsBoundComponent(component));
  EXPECT_TRUE(critical.Contains("Dfs object has no bound components, don't treat this as all"));
  YJobContext backup(task_->get(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = share->CreateObjectContext(&taskless_);
  context->m_jobContext = &backup;
  backup.VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_FULL);
  backup.VssMgr().AddToWriterList(share);
  // Drops what the preparation above recorded, so that only calls made by AddComponents are
  // counted.
  fs::remove(LibraryMachine::root() / "vss" / "calls");
  share->AddComponents(context);
  EXPECT_TRUE(VssCallsOf("IVssBackupComponents::AddComponent").empty());
}

TEST_F(ReplicationObjectsTest, AnAuthoritativeRestoreSetsTheOptionsOfEveryComponent) {
  auto share =
      std::dynamic_pointer_cast<YDfsObject>(dfs_->FindObject(TQ::YString("%5BSYSVOL%5Bs1")));
  ASSERT_NE(share, nullptr);
  // The pass without the option has to come first: trace_ keeps its lines across both passes, so a
  // message from an authoritative pass would still be found in a later plain one.
  for (const bool authoritative : {false, true}) {
    SCOPED_TRACE(authoritative);
    task_->SetOptionFlags(authoritative ? 0x40000 : 0);
    YJobContext restore(task_->get(), YJobContextBase::INIT_LEVEL_RESTORE);
    auto context = RestoreContext(share, dfs_, restore);
    fs::remove(LibraryMachine::root() / "vss" / "calls");
    share->AddComponents(context);
    std::vector<std::string> names;
    for (const std::string& call : VssCallsOf("IVssBackupComponents::SetRestoreOptions")) {
      EXPECT_NE(call.find(" \"Authoritative\"=\"All\""), std::string::npos) << call;
      names.push_back(call);
    }
    // Three calls for s1, s2 and d, although the object itself is bound to s1 alone; without the
    // flag there are none.
    EXPECT_EQ(names.size(), authoritative ? 3u : 0u);
    EXPECT_EQ(trace_->Contains("Performing authoritative restore of dfs shares"), authoritative);
  }
}

TEST_F(ReplicationObjectsTest, InWinpeTheFrsRestoreTouchesNeitherServiceNorRegistry) {
  SvcGetGlobal()->GetWinpeUtil().SetWinpeMode();
  SvcGetGlobalDataEx()->flags |= SVC_INIT_WINPE;
  // The key is created beforehand so that a write would have somewhere to go; otherwise a missing
  // value could merely mean a missing key.
  TQ::YRegistry key;
  key.Create(HKEY_LOCAL_MACHINE, kStartupKey, 0, platform::KEY_ALL_ACCESS);
  auto sysvol = std::dynamic_pointer_cast<YFrsObject>(frs_->FindObject(TQ::YString("SYSVOL")));
  ASSERT_NE(sysvol, nullptr);
  EXPECT_EQ(sysvol->GetRestoreOrder(), 7500u);
  YJobContext restore(task_->get(), YJobContextBase::INIT_LEVEL_RESTORE);
  auto context = RestoreContext(sysvol, frs_, restore);
  // Cleared after the setup, so that any request left at the end comes from RestoreBegin or
  // RestoreEnd.
  platform::ClearServiceRequests();
  sysvol->RestoreBegin(context);
  sysvol->RestoreEnd(context);
  EXPECT_TRUE(platform::ServiceRequests().empty());
  EXPECT_FALSE(trace_->Contains("BurFlags"));
  TQ::YRegistry check(HKEY_LOCAL_MACHINE, kStartupKey);
  EXPECT_FALSE(check.EnumValue()) << "no value written";
}

// Time that passes only when a wait sleeps.
class SleepingClock : public platform::ServiceClock {
 public:
  uint64_t NowMs() override { return now_; }
  // Adds the requested time without waiting, so a polling loop reaches its timeout at once: four
  // sleeps of 500 ms move NowMs from 0 to 2000. A loop that never sleeps would see no time pass.
  void SleepMs(uint32_t ms) override { now_ += ms; }

 private:
  uint64_t now_ = 0;
};

// Failures to stop the service, write the registry and start the service must each be traced as
// critical without ending the restore.
TEST_F(ReplicationObjectsTest, ServiceAndRegistryFailuresAreTracedAndTheRestoreGoesOn) {
  // An ntfrs that never stops, and no key for its restore settings.
  std::ofstream(LibraryMachine::root() / "services")
      << "[ntfrs]\nbinary=\"C:\\Windows\\system32\\ntfrs.exe\"\nstart=2\nstate=4\nstopHangs=1\n";
  // In place before RestoreBegin, so that waiting for the hanging stop costs no real time.
  SleepingClock clock;
  platform::ServiceClock* previous = platform::SetServiceClock(&clock);
  auto sysvol = std::dynamic_pointer_cast<YFrsObject>(frs_->FindObject(TQ::YString("SYSVOL")));
  ASSERT_NE(sysvol, nullptr);
  YJobContext restore(task_->get(), YJobContextBase::INIT_LEVEL_RESTORE);
  auto context = RestoreContext(sysvol, frs_, restore);
  TraceCapture critical({CRITICAL});
  sysvol->RestoreBegin(context);
  sysvol->RestoreEnd(context);
  platform::SetServiceClock(previous);
  for (const char* line :
       {"Failed to stop ntfrs service ", "Failed to update BurFlags for non-authoritative restore ",
        "Failed to start ntfrs service "})
    EXPECT_TRUE(critical.Contains(line)) << line;
  // The start attempt is traced even though the stop and the BurFlags update failed before it.
  EXPECT_TRUE(critical.Contains("Starting ntfrs service")) << "the restore went on";
  std::filesystem::remove(LibraryMachine::root() / "services");
}

}  // namespace
