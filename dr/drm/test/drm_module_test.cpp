// The module "drm" in process: detection over machine.ini's version, the
// started instance's service and its refusals, the catalogue's reference,
// and the module's load and unload.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dr/drm/y_drm_driver.h"
#include "platform/machine.h"
#include "sup++/test/support/live_objects.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/service/instance.h"
#include "sup/service/service_registry.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/trace/message_catalogue.h"

// Tests that lay out a folder machine, start the library over it and drive the "drm" module
// through autodetection, command dispatch, instance stop and a direct load and unload. Start has
// to run first, since the other helpers query the running library, and started_ tells TearDown
// whether there is one to shut down. ServiceName, Send, Instance and ModuleCount go through the
// library's own calls and tables, so they report its view of the module.
extern "C" uint32_t _ModuleLoad();
extern "C" uint32_t _ModuleUnload();

namespace {

// Passed to both the start and SvcDeinitialize, so the two stay matched.
constexpr uint32_t kFlags =
    SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER | SVC_INIT_DRIVER_MANAGER;
constexpr uint32_t kService = 0x36070707;
// A version detection accepts, for tests that need the module running and are not about detection.
const char kSevenOne[] = "[windows]\nmajor=6\nminor=1\nproductType=server\n";

class DrmModule : public ::testing::Test {
 protected:
  // A failed assertion in Start leaves started_ false, so a library that never came up is not
  // deinitialized. The folder goes last, after the library started over it is down.
  void TearDown() override {
    if (started_) SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }

  // The module beside the program; the drm catalogue only when asked.
  void Start(const std::string& machineIni, bool catalogue = true) {
    // Rows of one test share this name, so a row's machine must be removed before the next Start.
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const std::filesystem::path app = LibraryMachine::root() / "C" / "App";
    // create_symlink throws when the link already exists, another reason for the removal between
    // starts.
    std::filesystem::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwindrm.so",
                                    app / "win" / "x86_64" / "ktwindrm.so");
    std::filesystem::create_directories(app / "resource");
    std::filesystem::create_directories(app / "log");
    for (const char* name : {"ktxxxerr.msg", "ktxxxsup.msg", "ktxxxdrm.msg"})
      if (catalogue || std::strcmp(name, "ktxxxdrm.msg") != 0)
        std::filesystem::create_symlink(std::string(KT_STAGE_DIR) + "/resource/" + name,
                                        app / "resource" / name);
    std::ofstream(LibraryMachine::root() / "machine.ini") << machineIni;
    // The version in machine.ini has to be on disk before this reload, and the reload has to come
    // before the library starts.
    platform::ReloadMachine();
    // A failed ASSERT returns only from Start, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    started_ = true;
  }

  // The name the running service was registered under; empty without one.
  static std::string ServiceName() {
    // serviceIds and serviceRecords are parallel: slot i counts only when the id matches and its
    // record is not null.
    const _tagSYSGLB* g = SvcGetGlobalDataEx();
    for (uint32_t i = 0; i < SVC_SERVICE_TABLE_SIZE; ++i)
      if (g->serviceIds[i] == kService && g->serviceRecords[i])
        return static_cast<const _tagSYSSVC*>(g->serviceRecords[i])->name;
    return "";
  }

  // Returns the allocation's status if that fails, otherwise the submit's. The command is released
  // whatever the submit gave, so one connection can serve several sends.
  static uint32_t Send(uint64_t conn, uint32_t commandId) {
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status = SvcAllocateCommand(conn, kService, commandId, 48, &packet);
    if (status != 0) return status;
    status = SvcSubmitRequest(conn, &packet);
    SvcReleaseCommand(conn);
    return status;
  }

  // The find's status is dropped: 0 means nothing was found. Asking for any state lets it find an
  // instance that is not running, as after a failed start.
  static uint64_t Instance() {
    uint64_t instance = 0;
    SvcFindInstanceEx("drm", nullptr, nullptr, nullptr, nullptr, SVC_INSTANCE_ANY_STATE,
                      SVC_INSTANCE_ANY_TYPE, SVC_INSTANCE_NO_PROBE, nullptr, 0, &instance);
    return instance;
  }

  // Tests compare this count only with an earlier one, because the library may hold modules of its
  // own.
  static uint32_t ModuleCount() {
    uint32_t count = 0;
    SvcGetResourceCountOfType(HANDLE_TYPE_MODULE, &count);
    return count;
  }

  bool started_ = false;
};

TEST_F(DrmModule, DetectionRefusesOnlyVistaWithoutAServicePack) {
  struct Row {
    const char* machine;
    uint32_t status;
  };
  // Only the first row is refused, with 105. The next two each change one thing in it, the service
  // pack or the product type, and pass; the last two pass with other versions.
  const Row rows[] = {
      {"[windows]\nmajor=6\nminor=0\nproductType=workstation\nservicePack=\n", 105},
      {"[windows]\nmajor=6\nminor=0\nproductType=workstation\nservicePack=Service Pack 1\n", 0},
      {"[windows]\nmajor=6\nminor=0\nproductType=server\nservicePack=\n", 0},
      {kSevenOne, 0},
      {"[windows]\nmajor=5\nminor=1\nproductType=workstation\nservicePack=Service Pack 3\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.machine);
    ASSERT_NO_FATAL_FAILURE(Start(row.machine));
    EXPECT_EQ(SvcAutodetect(0, 0, "drm", "drm"), row.status);
    uint64_t found = 0;
    // 59 is the answer when no instance is registered for the service, so a refused row must leave
    // none behind.
    EXPECT_EQ(SvcGetServiceInstance(kService, &found), row.status ? 59u : 0u);
    if (row.status == 0) EXPECT_EQ(ServiceName(), "Disaster Recovery Service");
    TearDown();
    // The framework calls TearDown once more after the loop; without this reset the library would
    // be deinitialized twice.
    started_ = false;
  }
}

TEST_F(DrmModule, EveryCommandIsRefusedWith36AndStopGivesTheCatalogueBack) {
  ASSERT_NO_FATAL_FAILURE(Start(kSevenOne));
  // Null before detection and one reference after it show that starting the module is what brings
  // catalogue 39 in.
  ASSERT_EQ(PrvGetMessageControl(39), nullptr);
  ASSERT_EQ(SvcAutodetect(0, 0, "drm", "drm"), 0u);
  ASSERT_NE(PrvGetMessageControl(39), nullptr);
  EXPECT_EQ(PrvGetMessageControl(39)->references, 1u);

  TraceCapture trace;
  uint64_t conn = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn), 0u);
  // The lowest id, an ordinary one and the highest, all over the same connection, which must
  // survive each refusal.
  for (uint32_t id : {0u, 7u, 0xFFFFFFFFu}) EXPECT_EQ(Send(conn, id), 36u) << id;
  EXPECT_EQ(SvcReleaseConnection(conn), 0u);
  EXPECT_TRUE(trace.Contains("TQ::DR::YDrmDriver::ServiceDispatch"));

  const uint64_t instance = Instance();
  ASSERT_NE(instance, 0u);
  EXPECT_EQ(SvcIsInstanceRunningByResource(instance), 1u);  // the refusals leave it running
  // The stop itself must drop the catalogue and the service registration: both are checked before
  // the instance is released.
  ASSERT_EQ(SvcStopInstance(instance), 0u);
  EXPECT_EQ(PrvGetMessageControl(39), nullptr);
  uint64_t found = 0;
  EXPECT_EQ(SvcGetServiceInstance(kService, &found), 59u);
  EXPECT_EQ(SvcReleaseInstance(instance), 0u);
}

TEST_F(DrmModule, StartWithoutTheCatalogueFailsWith29AndLeavesNothingRegistered) {
  ASSERT_NO_FATAL_FAILURE(Start(kSevenOne, false));
  TraceCapture trace;
  // Detection accepts; the start that follows fails.
  EXPECT_EQ(SvcAutodetect(0, 0, "drm", "drm"), 0u);
  // 0x1d is 16 + 13 = 29, the same code the direct start below returns.
  EXPECT_TRUE(trace.Contains("Original: 29 - 0x0000001d"));
  EXPECT_TRUE(trace.Contains("TQ::DR::YDrmDriver::Start"));
  const uint64_t instance = Instance();
  // Whether an instance object outlives the failed start is left open. If one does, it must not be
  // running, and a second start must fail in the same way.
  if (instance) {
    EXPECT_EQ(SvcIsInstanceRunningByResource(instance), 0u);
    EXPECT_EQ(SvcStartInstance(instance, 0), 29u);
  }
  uint64_t found = 0;
  EXPECT_EQ(SvcGetServiceInstance(kService, &found), 59u);
  EXPECT_EQ(PrvGetMessageControl(39), nullptr);
}

TEST_F(DrmModule, UnloadDeregistersTheDescriptorAndDestroysTheDriverOnce) {
  ASSERT_NO_FATAL_FAILURE(Start(kSevenOne));
  // Taken after the library is up, so only objects made by the load and unload below can count as
  // left over.
  LiveObjects live;
  live.Take();
  const uint32_t modules = ModuleCount();
  ASSERT_EQ(_ModuleLoad(), 0u);
  ASSERT_NE(PDrmDriver, nullptr);
  EXPECT_EQ(PDrmDriver->GetServiceId(), kService);
  EXPECT_NE(PDrmDriver->GetModule()->moduleHandle, 0u);
  EXPECT_EQ(ModuleCount(), modules + 1);
  EXPECT_EQ(_ModuleUnload(), 0u);
  EXPECT_EQ(PDrmDriver, nullptr);
  EXPECT_EQ(ModuleCount(), modules);
  EXPECT_EQ(_ModuleUnload(), 0u);  // nothing left to destroy
  live.ExpectNoneLeft();
  // Loadable again.
  ASSERT_EQ(_ModuleLoad(), 0u);
  EXPECT_EQ(_ModuleUnload(), 0u);
}

}  // namespace
