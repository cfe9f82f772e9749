// Start and stop with their class calls, the refusal on Exchange 2010 and
// later, the cluster library test, and the dispatch of opcodes.
#include "ods/dd/exc/driver_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ods/dd/exc/test/ex2_suite.h"
#include "platform/machine.h"
#include "platform/registry_security.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_registry.h"

namespace {

// Sends opcodes to Ex2DriverEntry on a zeroed instance and checks statuses, traces and the class
// calls made on the way. The class functions are swapped for plain functions that append a line
// here and report success. Plain functions carry no state, so the record has to be a global, and
// SetUp empties it for each test.
std::vector<std::string> g_calls;

uint32_t Register(uint64_t*, uint32_t classId) {
  g_calls.push_back("register " + std::to_string(classId));
  return 0;
}
uint32_t Deregister(uint64_t*, uint32_t classId) {
  g_calls.push_back("deregister " + std::to_string(classId));
  return 0;
}
uint32_t LoadState(_tagSYSINS*, uint32_t state) {
  g_calls.push_back("load state " + std::to_string(state));
  return 0;
}

// Ex2Classes() returns a reference to a table that outlives the test. The fixture saves that
// table, puts the recording functions in place and restores it in TearDown, so that other suites
// in the same process get the former functions back.
class DriverEntryTest : public Ex2Suite {
 protected:
  void SetUp() override {
    Ex2Suite::SetUp();
    saved_ = Ex2Classes();
    Ex2Classes() = {Register, Deregister, LoadState};
    g_calls.clear();
    instance_ = std::make_unique<_tagEX2_INSTANCE>();
    memset(instance_.get(), 0, sizeof(*instance_));
  }
  void TearDown() override {
    Ex2Classes() = saved_;
    Ex2Suite::TearDown();
  }
  // Arguments default to null because detect, start and stop are called without any.
  uint32_t Call(uint32_t opcode, _tagVariant* arguments = nullptr) {
    return Ex2DriverEntry(&instance_->header, opcode, arguments);
  }
  // The stream is a temporary and closes at the end of its statement, so ReloadMachine reads the
  // complete file.
  void MachineIni(const std::string& text) {
    std::ofstream(Root() / "machine.ini") << text;
    platform::ReloadMachine();
  }

  Ex2ClassCalls saved_{};
  std::unique_ptr<_tagEX2_INSTANCE> instance_;
};

TEST_F(DriverEntryTest, StartRegistersTheClassesInOrderAndStopInReverse) {
  TraceCapture trace({EXCHANGE});
  // A value other than the default shows that start sets the modes itself and does not keep what
  // it finds.
  instance_->incrementalMode = 9;
  EXPECT_EQ(Call(IOCMD_DETECT), 0u);
  ASSERT_EQ(Call(IOCMD_START), 0u);
  EXPECT_TRUE(trace.Contains("EX2: Initializing Exchange 2000 Connector"));
  EXPECT_EQ(+instance_->incrementalMode, 1u);
  EXPECT_EQ(+instance_->differentialMode, 2u);
  EXPECT_EQ(+instance_->acquireRights, 1u);
  EXPECT_EQ(+instance_->clusterAvailable, 1u);
  ASSERT_EQ(Call(IOCMD_STOP), 0u);
  // The order is not numeric: 1606 comes before 1604, and 1607 before 1605. Stop must mirror it
  // exactly. The load state follows the class calls both times, as 1 after the last registration
  // and 0 after the last deregistration.
  const std::vector<std::string> expected = {
      "register 1601",   "register 1602",   "register 1603",   "register 1606",
      "register 1604",   "register 1607",   "register 1605",   "load state 1",
      "deregister 1605", "deregister 1607", "deregister 1604", "deregister 1606",
      "deregister 1603", "deregister 1602", "deregister 1601", "load state 0"};
  EXPECT_EQ(g_calls, expected);
}

TEST_F(DriverEntryTest, Exchange2010OrLaterRegistersNothing) {
  for (const char* version : {"v14", "v15"}) {
    TraceCapture trace({EXCHANGE});
    const std::string key =
        std::string("SOFTWARE\\Microsoft\\ExchangeServer\\") + version + "\\Setup";
    HKEY made = nullptr;
    // The key's presence alone triggers the refusal; no value is written into it.
    ASSERT_EQ(SvcExtRegCreateKey(ALL, HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, nullptr, &made), 0u);
    SvcExtRegCloseKey(ALL, made);
    // Emptied for each version, so that the check below covers this start alone.
    g_calls.clear();
    EXPECT_EQ(Call(IOCMD_START), 3u) << version;
    EXPECT_TRUE(g_calls.empty()) << version;
    EXPECT_TRUE(trace.Contains(
        "EX2: Exchange Server 2010 and above are not supported by this Agent, driver unloaded"));
    // Deleted so that the v15 round is refused because of its own key, and later starts are not
    // refused at all.
    ASSERT_EQ(SvcExtRegDeleteKey(ALL, HKEY_LOCAL_MACHINE, key.c_str()), 0u);
  }
}

// Start still succeeds without the library and just records that clusters cannot be asked. The
// code 0x7e is the Windows error for a module that was not found.
TEST_F(DriverEntryTest, AMissingClusterLibraryIsTracedAndNoted) {
  MachineIni("[libraries]\nclusapi.dll=absent\n");
  TraceCapture trace({EXCHANGE});
  ASSERT_EQ(Call(IOCMD_START), 0u);
  EXPECT_TRUE(trace.Contains("EX2: Failed to load Cluster library [0x7e] "));
  EXPECT_EQ(+instance_->clusterAvailable, 0u);
  EXPECT_EQ(Call(IOCMD_STOP), 0u);
  // Clears the entry that hides the library, which would otherwise stay in the machine file.
  MachineIni("");
}

TEST_F(DriverEntryTest, OpcodesAnswerAsTheFrameDoes) {
  TraceCapture trace({EXCHANGE, CRITICAL});
  ASSERT_EQ(Call(IOCMD_START), 0u);
  auto scan = std::make_unique<_tagODSSCAN>();
  _tagVariant scanArgs[2] = {};
  scanArgs[1].value.ptr = scan.get();
  // The rows run in order on one scan block, so the read of class 1027 follows its open and
  // returns 2. Class 1601 cannot be opened here and gives 64, yet its close succeeds. Other
  // classes get 3000 from open, read and close alike.
  const struct {
    uint32_t opcode, classId, status;
  } scans[] = {{IOCMD_ODS_SCAN_OPEN, 1027, 0},    {IOCMD_ODS_SCAN_READ, 1027, 2},
               {IOCMD_ODS_SCAN_OPEN, 1601, 64},   {IOCMD_ODS_SCAN_CLOSE, 1601, 0},
               {IOCMD_ODS_SCAN_OPEN, 1603, 3000}, {IOCMD_ODS_SCAN_READ, 7, 3000},
               {IOCMD_ODS_SCAN_CLOSE, 8, 3000}};
  for (const auto& s : scans) {
    scanArgs[0].value.u32 = s.classId;
    EXPECT_EQ(Call(s.opcode, scanArgs), s.status)
        << std::hex << s.opcode << std::dec << " " << s.classId;
  }
  EXPECT_TRUE(trace.Contains("EX2: ScanOpen Error: Unsupported ClassId [1603]"));
  EXPECT_TRUE(trace.Contains("EX2: ScanRead Error: Unsupported ClassId [7]"));
  EXPECT_TRUE(trace.Contains("EX2: ScanClose Error: Unsupported ClassId [8]"));

  auto object = std::make_unique<_tagODSOBJECT>();
  _tagVariant objectArgs[2] = {};
  objectArgs[0].value.ptr = object.get();
  object->readFlag = 1;
  const struct {
    uint32_t classId, status;
  } opens[] = {{1603, 64}, {1606, 64}, {1601, 0}, {1604, 0}, {1605, 0}};  // no group, no server
  for (const auto& o : opens) {
    object->classId = o.classId;
    EXPECT_EQ(Call(IOCMD_ODS_OBJECT_OPEN, objectArgs), o.status) << o.classId;
  }
  EXPECT_TRUE(trace.Contains("EX2: ODS_OBJECT_OPEN called Id [1603]"));
  // The loop above left the class id at 1605, so this read is made for that class.
  EXPECT_EQ(Call(IOCMD_ODS_OBJECT_READ, objectArgs), 3085u);
  // The write reports success although it is traced as an error, so the status alone does not
  // reveal the misuse.
  EXPECT_EQ(Call(IOCMD_ODS_OBJECT_WRITE, objectArgs), 0u);
  EXPECT_TRUE(trace.Contains("EX2: Error: IOCMD_ODS_OBJECT_WRITE should never be called"));
  // Set back to 1603 so that the close takes the storage group path. Nothing was read, which is
  // why the trace reports a total size of 0.
  object->classId = 1603;
  EXPECT_EQ(Call(IOCMD_ODS_OBJECT_CLOSE, objectArgs), 0u);
  EXPECT_TRUE(trace.Contains("EX2: Total backup size low [0]"));
  EXPECT_TRUE(trace.Contains("EX2: Backup Close"));
  // Both arguments are zero, and the begin call still has to succeed with them.
  _tagVariant taskArgs[2] = {};
  EXPECT_EQ(Call(IOCMD_ODS_BACKUP_BEGIN, taskArgs), 0u);
  EXPECT_EQ(Call(IOCMD_STOP), 0u);
}

}  // namespace
