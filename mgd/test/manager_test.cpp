// The managed-code module reached through TQ::YMgdMgr: detection by the
// .NET Framework 4 keys, the instance found or made once, the failures
// when there is none, the shutdown order, and the runners an instance
// still holds when it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mgd/y_mgd_instance.h"
#include "mgd/y_power_shell.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_mgd_mgr.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/service/instance.h"
#include "sup/test/support/test_modules.h"
#include "sup/test/support/trace_capture.h"
#include "support/mgd_machine.h"

namespace {

// Drives TQ::YMgdMgr as a client does: the manager finds or autodetects the instance of module
// "mgd", asks it for a runner and gives the caller a YPowerShell to delete. The effects are read
// from the instance's runner count, the trace texts, the live object count and the stop order. The
// machine starts without the framework keys, so a test that needs detection to succeed installs
// them first. The shutdown fixture leaves starting to its test, which also stops the library
// itself.
const char kInstanceName[] = "Windows Managed Code Driver";

class MgdManager : public MgdMachine {
 protected:
  static uint64_t Sup() { return SvcGetGlobalDataEx()->supInstance; }

  static uint64_t MgdInstance() {
    uint64_t handle = 0;
    // The status is not looked at: the handle stays 0 when nothing is found, and callers read 0 as
    // "no instance".
    SvcFindInstanceEx(nullptr, "mgd", nullptr, nullptr, nullptr, SVC_INSTANCE_ANY_STATE,
                      SVC_INSTANCE_ANY_TYPE, SVC_INSTANCE_NO_PROBE, nullptr, 0, &handle);
    return handle;
  }

  // The instance object behind the managed-code instance's handle.
  static YMgdInstance* Instance() {
    _tagSYSINS* record = nullptr;
    const uint64_t handle = MgdInstance();
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) != SVC_OK) return nullptr;
    auto* instance = static_cast<YMgdInstance*>(record->classObject);
    // The reference goes back before the return, so the pointer keeps nothing alive and must not
    // be used once the instance is released.
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
    return instance;
  }

  // A text counts once, however often the part occurs in it.
  static size_t Count(const std::vector<std::string>& texts, const std::string& part) {
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& text) {
      return text.find(part) != std::string::npos;
    });
  }
};

TEST_F(MgdManager, DetectionNeedsBothFrameworkKeysAndNamesTheMissingOne) {
  struct Row {
    bool full, client;
    uint32_t status;
    const char* missing;  // the key the failure names
  };
  // With both keys absent the failure names Full. The row that succeeds has to be last: the
  // instance it leaves behind would make MgdInstance() nonzero for a failing row after it.
  const Row rows[] = {
      {false, false, SVC_NOT_SUPPORTED, kFull},
      {true, false, SVC_NOT_SUPPORTED, kClient},
      {false, true, SVC_NOT_SUPPORTED, kFull},
      {true, true, SVC_OK, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.full) + "," + std::to_string(row.client));
    // Both keys are removed first so that a row does not inherit those of the row before.
    SvcExtRegDeleteKey(CRITICAL, HKEY_LOCAL_MACHINE, kFull);
    SvcExtRegDeleteKey(CRITICAL, HKEY_LOCAL_MACHINE, kClient);
    if (row.full) AddKey(kFull);
    if (row.client) AddKey(kClient);
    TraceCapture trace;
    EXPECT_EQ(SvcAutodetect(0, 0, "mgd", kInstanceName), row.status);
    if (row.missing) {
      EXPECT_TRUE(trace.Contains(std::string("Info: ") + row.missing));
      EXPECT_TRUE(trace.Contains("YMgdDriver::Detect"));
      EXPECT_EQ(MgdInstance(), 0u);
    } else {
      EXPECT_NE(MgdInstance(), 0u);
      EXPECT_TRUE(SvcIsInstanceRunningByResource(MgdInstance()));
    }
  }
}

TEST_F(MgdManager, WithoutTheFrameworkAllocationThrows40AfterTracingWhy) {
  TraceCapture trace({MGD});
  TQ::YMgdMgr manager;
  const TQ::YError error = Thrown([&] { manager.AllocatePowerShell(Sup()); });
  EXPECT_EQ(error.GetCcode(), 40u);
  EXPECT_STREQ(error.GetFunction(), "TQ::YMgdMgr::GetInstance");
  const std::vector<std::string> texts = trace.Texts();
  // One failed call leaves two traces, the inner one for the instance and the outer one for the
  // runner.
  EXPECT_EQ(Count(texts, "Failed to get the MGD instance: "), 1u);
  EXPECT_EQ(Count(texts, "Failed to allocate YPowerShell: "), 1u);
  // Nothing is cached: a later try looks again.
  InstallFramework();
  // The same manager object is used again on purpose; a remembered failure would show here.
  YMgd::YPowerShell* shell = manager.AllocatePowerShell(Sup());
  EXPECT_NE(shell, nullptr);
  delete shell;
}

TEST_F(MgdManager, AConfiguredInstanceServesWhenDetectionFails) {
  // The instance is started by hand while the framework keys are absent, so detection still fails
  // but there is something to fall back on.
  uint64_t configured = 0;
  ASSERT_EQ(
      SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, "mgd", kInstanceName, &configured),
      SVC_OK);
  TraceCapture trace({MGD});
  TQ::YMgdMgr manager;
  YMgd::YPowerShell* shell = manager.AllocatePowerShell(Sup());
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(Instance()->GetPowerShellCount(), 1u);
  // The detection's 105 is only traced.
  const std::vector<std::string> texts = trace.Texts();
  ASSERT_EQ(Count(texts, "Failed to get the MGD instance: "), 1u);
  for (const std::string& text : texts) {
    if (text.find("Failed to get the MGD instance: ") != std::string::npos) {
      EXPECT_NE(text.find("Mapped:105"), std::string::npos) << text;
    }
  }
  // The failed detection must not surface as a failed allocation.
  EXPECT_EQ(Count(texts, "Failed to allocate"), 0u);
  delete shell;
  EXPECT_EQ(Instance()->GetPowerShellCount(), 0u);
}

TEST_F(MgdManager, TwoAllocationsLoadTheModuleOnceAndCopiesShareTheCache) {
  InstallFramework();
  TraceCapture trace({MODULE});
  TQ::YMgdMgr manager;
  YMgd::YPowerShell* first = manager.AllocatePowerShell(Sup());
  YMgd::YPowerShell* second = manager.AllocatePowerShell(Sup());
  // The copy is made after the cache is filled. If it began with an empty cache, the third
  // allocation would trace a second autodetection.
  TQ::YMgdMgr copy(manager);
  YMgd::YPowerShell* third = copy.AllocatePowerShell(Sup());
  ASSERT_TRUE(first && second && third);
  EXPECT_NE(first, second);
  EXPECT_EQ(Count(trace.Texts(), "has been loaded"), 1u);
  // The part is compared letter by letter with the library's trace text, so its spelling here must
  // stay as it is.
  EXPECT_EQ(Count(trace.Texts(), "is autodectecting"), 1u);
  EXPECT_EQ(Instance()->GetPowerShellCount(), 3u);
  delete first;
  delete second;
  delete third;
  EXPECT_EQ(Instance()->GetPowerShellCount(), 0u);
}

TEST_F(MgdManager, ReleasingTheInstanceDeletesTheRunnersItStillHolds) {
  InstallFramework();
  // What an instance without runners leaves when released.
  auto live = [] { return PrvGetLiveObjectCount()->load(); };
  TQ::YMgdMgr first;
  // Allocating brings up the instance, and deleting the runner at once leaves it empty for the
  // baseline.
  delete first.AllocatePowerShell(Sup());
  const uint64_t empty = live();
  ASSERT_EQ(SvcStopAndReleaseInstance(MgdInstance()), SVC_OK);
  // The drop in live objects when an instance without runners is released; the second half of the
  // test compares against it.
  const uint64_t instanceOnly = empty - live();

  TQ::YMgdMgr manager;
  // The returned pointers are dropped on purpose. The instance still lists both runners and
  // deletes them on release, so deleting them here as well would have to happen before that.
  manager.AllocatePowerShell(Sup());
  manager.AllocatePowerShell(Sup());
  // Unlisting a runner that is not listed changes nothing.
  YMgdInstance* instance = Instance();
  instance->RemovePowerShell(nullptr);
  // The address of an object that is no runner: it can serve for comparison but must not be read
  // as a YPowerShell.
  instance->RemovePowerShell(reinterpret_cast<YMgd::YPowerShell*>(&manager));
  EXPECT_EQ(instance->GetPowerShellCount(), 2u);
  const uint64_t withRunners = live();
  ASSERT_EQ(SvcStopAndReleaseInstance(MgdInstance()), SVC_OK);
  // If releasing an empty instance drops n objects, this release must drop n + 2, one for each
  // runner.
  EXPECT_EQ(withRunners - live(), instanceOnly + 2);  // both runners went with it
}

TEST_F(MgdManager, RunnersComeAndGoOnSeveralThreadsAtOnce) {
  InstallFramework();
  TQ::YMgdMgr manager;  // shared, as the process's manager is
  std::vector<std::thread> threads;
  std::atomic<uint32_t> made{0};
  for (int t = 0; t < 4; ++t) {
    // No instance exists yet, so the first calls of the four threads also compete to find or make
    // it. An exception leaving this lambda would end the whole program, not just fail the test.
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        YMgd::YPowerShell* shell = manager.AllocatePowerShell(Sup());
        ++made;
        delete shell;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads with 25 runners each.
  EXPECT_EQ(made.load(), 100u);
  EXPECT_EQ(Instance()->GetPowerShellCount(), 0u);
}

class MgdShutdown : public MgdManager {
 protected:
  // Empty so that the inherited start does not run before the test's own. TearDown still calls
  // Stop, but started_ is false by then and the library is not deinitialized twice.
  void SetUp() override {}
};

TEST_F(MgdShutdown, TheCallersInstanceStopsBeforeTheManagedCodeInstance) {
  Start();
  InstallFramework();
  uint64_t caller = 0;
  ASSERT_EQ(SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE,
                                        TestModules::Name("tst").c_str(), "caller", &caller),
            SVC_OK);
  TQ::YMgdMgr manager;
  // This brings up the managed-code instance after the caller's. The runner is deleted at once, so
  // the stop order does not depend on one that is still held.
  delete manager.AllocatePowerShell(caller);
  std::vector<std::string> stopped;
  {
    TraceCapture trace({MODULE});
    // The stop happens while the capture is alive, since the lines wanted are traced during
    // deinitialization.
    Stop();
    for (const std::string& text : trace.Texts()) {
      if (text.find("has been stopped") == std::string::npos) continue;
      // Other instances stop too; only these two matter, and stopped keeps them in trace order.
      if (text.find("Instance caller ") != std::string::npos ||
          text.find(kInstanceName) != std::string::npos)
        stopped.push_back(text);
    }
  }
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_NE(stopped[0].find("Instance caller "), std::string::npos) << stopped[0];
  EXPECT_NE(stopped[1].find(kInstanceName), std::string::npos) << stopped[1];
}

}  // namespace
