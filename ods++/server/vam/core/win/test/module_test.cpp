// The staged volume agent modules loaded in the test process: detection
// per Windows version, the v60 instance's start, stop and release with the
// object classes it serves, the answers of its driver entry, and an
// allocation without the module's message catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ods++/server/vam/test/support/machine_version.h"
#include "ods/service/class_driver.h"
#include "platform/machine.h"
#include "sup++/test/support/live_objects.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/service/instance.h"
#include "sup/service/module_loader.h"
#include "sup/service/service_registry.h"
#include "sup/test/support/library_machine.h"

namespace {

namespace fs = std::filesystem;

// The service id that a running instance answers for. The tests look it up after a start and after
// a stop, and Send addresses its commands to it.
constexpr uint32_t kService = 0x35060606;
// Two groups with different lifetimes: a stop clears 1814 and 1815, while 1537, 1538 and 1539 keep
// naming the instance until it is released.
const uint32_t kClasses[] = {1814, 1815, 1537, 1538, 1539};

// "Z:\...\stage\win\x86_64\v60": the staged module of the short name.
std::string Module(const std::string& shortName) {
  std::string directory = std::string("Z:") + KT_STAGE_DIR + "/win/x86_64";
  for (char& c : directory)
    if (c == '/') c = '\\';
  return directory + "\\" + shortName;
}

class VamModuleTest : public ModuleSuite {
 protected:
  static void SetUpTestSuite() {
    StartSuite();
    // An ASSERT inside a helper only leaves that helper; the wrapper makes its fatal failure end
    // the suite setup too. This runs before the first live_.Take().
    ASSERT_NO_FATAL_FAILURE(WarmUpConnections());
  }

  void SetUp() override {
    fs::create_directories(Resource());
    std::error_code ignored;
    // The link usually exists already from an earlier test, so that error is dropped. It is still
    // made for each test because WithoutItsCatalogueNoInstanceIsMade deletes it.
    fs::create_symlink(KT_STAGE_DIR "/resource/ktxxxvam.msg", Resource() / "ktxxxvam.msg", ignored);
    live_.Take();
  }
  void TearDown() override {
    // A test must release its instance, not just stop it, or the three file-system classes would
    // still name it here.
    for (uint32_t classId : kClasses) EXPECT_EQ(OdsClsGetClassDriverResource(classId), 0u);
    // The version outlives a test, and the detection test ends on 5.1, which v60 refuses; the
    // tests that start v60 need 6.1 back.
    SetOsVersion(6, 1);
    live_.ExpectNoneLeft();
  }

  static fs::path Resource() { return LibraryMachine::root() / "C" / "App" / "resource"; }

  static void SetOsVersion(uint32_t major, uint32_t minor) { SetMachineOsVersion(major, minor); }

  // The module's answer to the detect opcode.
  static uint32_t Detect(const std::string& shortName) {
    uint64_t handle = 0;
    _tagSYSMOD* module = nullptr;
    uint32_t status = SvcAllocateModule(Module(shortName).c_str(), &handle, &module);
    // A load failure gets a value of its own, so it can't pass for the expected answers 0 and 105.
    if (status != SVC_OK) return 0xFFFFFFFF;
    // The driver entry is called directly, with no instance made. Its answer is kept in status
    // before the module is released.
    status = module->driverEntry(nullptr, IOCMD_DETECT, nullptr);
    SvcReleaseModule(handle, &module);
    return status;
  }

  static uint32_t Call(uint64_t instance, uint32_t opcode, _tagVariant* arguments) {
    return SvcCallDriverByResource(instance, opcode, arguments);
  }

  // A data command to the agent's service over a local connection.
  static uint32_t Send(uint32_t commandId) {
    uint64_t conn = 0;
    if (SvcAllocateLocalInstanceConnection(&conn) != SVC_OK) return 0xFFFFFFFF;
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status = SvcAllocateCommand(conn, kService, commandId, 48, &packet);
    if (status == SVC_OK) status = SvcSubmitRequest(conn, &packet);
    // Both releases run even when allocating or submitting the command failed, and status still
    // holds that first failure.
    SvcReleaseCommand(conn);
    SvcReleaseConnection(conn);
    return status;
  }

  static void ExpectClassesName(uint64_t instance, const char* when) {
    for (uint32_t classId : kClasses)
      EXPECT_EQ(OdsClsGetClassDriverResource(classId), instance) << classId << " " << when;
  }

  LiveObjects live_;
};

TEST_F(VamModuleTest, EachModuleDetectsItsWindowsVersions) {
  const struct {
    uint32_t major, minor;
    // 0 means the module accepts the version and 105 that it refuses. Each row has a single 0: v60
    // takes 6.1 and 6.0, v52 only 5.2 and v51 only 5.1.
    uint32_t v60, v52, v51;
  } rows[] = {{6, 1, 0, 105, 105}, {6, 0, 0, 105, 105}, {5, 2, 105, 0, 105}, {5, 1, 105, 105, 0}};
  for (const auto& row : rows) {
    SetOsVersion(row.major, row.minor);
    const std::string version = std::to_string(row.major) + "." + std::to_string(row.minor);
    EXPECT_EQ(Detect("v60"), row.v60) << version;
    EXPECT_EQ(Detect("v52"), row.v52) << version;
    EXPECT_EQ(Detect("v51"), row.v51) << version;
  }
}

TEST_F(VamModuleTest, StartServesTheClassesAndAStopKeepsTheFileSystemOnes) {
  uint64_t instance = 0;
  ASSERT_EQ(SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, Module("v60").c_str(), "v60",
                                        &instance),
            0u);
  ExpectClassesName(instance, "after the start");
  uint64_t found = 0;
  EXPECT_EQ(SvcGetServiceInstance(kService, &found), 0u);
  EXPECT_EQ(found, instance);
  EXPECT_EQ(Send(1), 36u) << "the dispatcher refuses an open without its fields";
  EXPECT_EQ(Send(21), 3u) << "no such data command";

  // Stopping without releasing keeps the handle valid, which the second start below relies on.
  ASSERT_EQ(SvcStopInstance(instance), 0u);
  EXPECT_EQ(OdsClsGetClassDriverResource(1814), 0u);
  EXPECT_EQ(OdsClsGetClassDriverResource(1815), 0u);
  for (uint32_t classId : {1537u, 1538u, 1539u})
    EXPECT_EQ(OdsClsGetClassDriverResource(classId), instance) << classId;
  EXPECT_EQ(SvcGetServiceInstance(kService, &found), SVC_SERVICE_NOT_REGISTERED);

  // The second start's three file-system registrations answer 3033.
  ASSERT_EQ(SvcStartInstance(instance, 0), 0u);
  ExpectClassesName(instance, "after the second start");
  // The release must also drop the three classes that outlived the stop; otherwise they would name
  // this old handle when the next instance is checked.
  ASSERT_EQ(SvcStopAndReleaseInstance(instance), 0u);

  // A new instance names itself in all five.
  uint64_t second = 0;
  ASSERT_EQ(SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, Module("v60").c_str(), "v60",
                                        &second),
            0u);
  ExpectClassesName(second, "after a new instance's start");
  EXPECT_EQ(SvcStopAndReleaseInstance(second), 0u);
}

TEST_F(VamModuleTest, TheDriverEntryAnswersTheOpcodes) {
  uint64_t instance = 0;
  ASSERT_EQ(SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, Module("v60").c_str(), "v60",
                                        &instance),
            0u);
  _tagVariant arguments[4] = {};
  arguments[0].value.u32 = 3;
  EXPECT_EQ(Call(instance, IOCMD_CONFIG, arguments), 0u) << "configuration 3 does nothing";
  // The slot still holds the configuration number 3 from the call before, so it is cleared; the
  // class id goes in the second slot.
  arguments[0].value.ptr = nullptr;
  arguments[1].value.u32 = 1815;
  EXPECT_EQ(Call(instance, IOCMD_ODS_BACKUP_BEGIN, arguments), 0u) << "job control for 1815";
  // The casts give the list one element type. All four opcodes get the same arguments and the same
  // answer, 3, as the unknown data command 21 in the test above.
  for (uint32_t opcode : {uint32_t(IOCMD_ODS_OBJECT_OPEN), uint32_t(IOCMD_ODS_RESTORE_SELECTION),
                          uint32_t(IOCMD_ODS_SNAP_BEGIN), uint32_t(IOCMD_PRE_REGISTER)})
    EXPECT_EQ(Call(instance, opcode, arguments), 3u) << std::hex << opcode;
  EXPECT_EQ(SvcStopAndReleaseInstance(instance), 0u);
}

TEST_F(VamModuleTest, WithoutItsCatalogueNoInstanceIsMade) {
  // Removing a symlink leaves its target alone, so the staged catalogue survives and the next
  // SetUp can link it again.
  fs::remove(Resource() / "ktxxxvam.msg");
  uint64_t instance = 0;
  // Allocation alone must fail, before any start. Nothing is released afterwards, so TearDown's
  // live-object check also covers what the failed call leaves behind.
  EXPECT_NE(SvcAllocateInstance(0, SVC_INSTANCE_ANY_TYPE, Module("v60").c_str(), "v60", &instance),
            0u);
  for (uint32_t classId : kClasses) EXPECT_EQ(OdsClsGetClassDriverResource(classId), 0u);
}

}  // namespace
