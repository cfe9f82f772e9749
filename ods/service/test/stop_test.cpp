// A stop of the service releases the tasks and scans it holds, ending
// their phases and the drivers' scans, and stops the volume agents.
#include <gtest/gtest.h>

#include "dtb/client/path.h"
#include "ods/service/test/support/ods_service_suite.h"

namespace {

using StopTest = OdsServiceSuite;

// Puts a task into its backup phase and opens a scan on the same driver, stops the service
// instance, and checks that the stop itself makes the closing driver calls and frees both handles.
// While stopped, a phase command on the still open connection gets status 59. The agents are then
// started before the service, and the same connection allocates and releases a task again.
TEST_F(StopTest, AStopReleasesTasksAndScansAndAStartServesAgain) {
  FakeDriver driver({1538});
  // The expected close needs a scan that is still open when the stop comes, so the listing is
  // long: 2500 names of 255 bytes are 637500 bytes.
  driver.List(2500, 255);
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0, scan = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  ASSERT_EQ(Phase(conn_, task, ODS_PHASE_BACKUP_INITIALIZE), 0u);
  std::vector<uint8_t> reply;
  ASSERT_EQ(
      Send(
          conn_, ODSCMD_SCAN, 60, [](uint8_t* at) { Put(at, 48, ODS_SCAN_ALLOCATE); }, &reply),
      0u);
  scan = Get<uint64_t>(reply, 48);
  alignas(8) uint8_t path[64] = {};
  _tagDTBCOMP component{};
  component.classId = 1538;
  strcpy(component.name, "volume");
  ASSERT_EQ(
      EntAppendPathComponent(reinterpret_cast<_tagDTBPATH_HDR*>(path), &component, sizeof(path)),
      0u);
  const uint32_t pathLength = EntGetPathLength(reinterpret_cast<_tagDTBPATH_HDR*>(path));
  ASSERT_EQ(Send(conn_, ODSCMD_SCAN, ODS_SCAN_LENGTH + pathLength,
                 [&](uint8_t* at) {
                   Put(at, 48, ODS_SCAN_FIRST);
                   Put(at, 60, scan);
                   memcpy(at + ODS_SCAN_LENGTH, path, pathLength);
                 }),
            0u);
  // Forgets the initialise and the scan open, so the check after the stop sees just what the stop
  // sent.
  driver.Clear();

  ASSERT_EQ(SvcStopInstance(instance_), 0u);
  // The comparison is ordered: the scan has to close before the backup ends.
  EXPECT_EQ(driver.Opcodes(1538),
            (std::vector<uint32_t>{IOCMD_ODS_SCAN_CLOSE, IOCMD_ODS_BACKUP_END}));
  EXPECT_EQ(CountOf(ODS_TASK_HANDLE_TYPE), 0u);
  EXPECT_EQ(CountOf(ODS_SCAN_HANDLE_TYPE), 0u);
  // Not served while stopped; the volume agents were stopped with it.
  EXPECT_EQ(Phase(conn_, task, ODS_PHASE_BACKUP_END), 59u);
  _tagSYSINS* record = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, driver.handle(), &record), 0u);
  EXPECT_FALSE(SvcIsInstanceRunning(record));
  SvcPutPointer(HANDLE_TYPE_INSTANCE, driver.handle(), &record);

  SvcStartAllInstancesOfType(ODS_VOLUME_AGENT_CLASS, 0);
  ASSERT_EQ(SvcStartInstance(instance_, 0), 0u);
  ScriptBvrOptions(*catalog_);
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  EXPECT_EQ(ReleaseTask(conn_, task), 0u);
}

}  // namespace
