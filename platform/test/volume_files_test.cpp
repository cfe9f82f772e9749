/*
 * Checks when a change to the files behind the volume table, such as machine.ini and mounts, shows
 * up in lookups. Writes by others are imitated by writing a file directly with a stream, and they
 * are expected once the test has moved the stopped clock by kVolumeFilesRecheckMs. Writes made
 * through the platform's functions or TempMachine must show with the clock standing. Each test
 * first makes a lookup, so that there is an old state to be replaced.
 */
#include "platform/volume_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/mount_database.h"
#include "platform/mount_links.h"
#include "platform/test/support/temp_machine.h"
#include "platform/types.h"
#include "platform/volume_table.h"
#include "platform/win_path.h"

namespace {

// The volume table under a stopped clock: the recheck of the files comes
// only when the test moves the clock.
class VolumeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::StartTestClock();
    machine_.MakeDir("Data");
    // Data and Dat2 are equally long, so two ini files that differ only in this name have the same
    // size.
    machine_.MakeDir("Dat2");
  }
  void TearDown() override { platform::StopTestClock(); }

  static std::string Keys() {
    std::string keys;
    for (const platform::MachineVolume& v : platform::MachineVolumes()) keys += v.key + " ";
    return keys;
  }

  TempMachine machine_;
};

TEST_F(VolumeFilesTest, ARewriteThatKeepsSizeAndTimeStampIsSeenByItsContents) {
  const std::string ini = machine_.root() + "/machine.ini";
  machine_.WriteIni("[drives]\nC=C\n[volume:Data]\n");
  ASSERT_EQ(Keys(), "C Data ");  // gives the volumes their GUIDs: a write of its own
  ASSERT_EQ(Keys(), "C Data ");
  struct stat before;
  ASSERT_EQ(stat(ini.c_str(), &before), 0);

  // Another writer within the same time stamp: same inode, size and time.
  std::ofstream(ini, std::ios::trunc) << "[drives]\nC=C\n[volume:Dat2]\n";
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, ini.c_str(), times, 0), 0);
  struct stat after;
  ASSERT_EQ(stat(ini.c_str(), &after), 0);
  // These two checks hold the premise: with another inode or size, the change could be noticed
  // without reading the contents.
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);

  EXPECT_EQ(Keys(), "C Data ") << "looked for again before the recheck time";
  platform::AdvanceTestClock(platform::kVolumeFilesRecheckMs);
  EXPECT_EQ(Keys(), "C Dat2 ");
}

TEST_F(VolumeFilesTest, AFileWrittenByAnotherProcessIsSeenAtTheRecheck) {
  machine_.WriteIni("[drives]\nC=C\n[volume:Data]\n");
  // Entry 1 is Data, after C. Its GUID is copied because the lookups below are given the same
  // variable to fill.
  platform::MachineVolume data = platform::MachineVolumes()[1];
  const std::string guid = data.guid;
  ASSERT_FALSE(platform::FindVolumeByLetter('Q', &data));
  std::ofstream(machine_.root() + "/mounts") << guid << " Q:\n";
  platform::AdvanceTestClock(platform::kVolumeFilesRecheckMs);
  ASSERT_TRUE(platform::FindVolumeByLetter('Q', &data));
  EXPECT_EQ(data.key, "Data");
}

TEST_F(VolumeFilesTest, WritersOfThisProcessTakeEffectAtOnce) {
  machine_.WriteIni("[drives]\nC=C\nD=D\n[volume:Data]\n");
  machine_.MakeDir("D");
  std::string host;
  ASSERT_EQ(platform::ToHostPath("D:\\x", &host), ERROR_SUCCESS);
  const std::string guid = platform::MachineVolumes()[2].guid;

  // Each row changes a file and is looked at with the clock standing.
  ASSERT_EQ(platform::AddMountEntry({guid, 'Q', "", ""}), 0u);
  ASSERT_EQ(platform::ToHostPath("Q:\\x", &host), ERROR_SUCCESS);
  EXPECT_EQ(host, machine_.root() + "/Data/x");

  ASSERT_EQ(platform::SetLetterWithdrawn('D', true), 0u);
  EXPECT_NE(platform::ToHostPath("D:\\x", &host), ERROR_SUCCESS);

  // The new GUID replaces the old one: the volume is found by the first and no longer by the
  // second.
  ASSERT_EQ(platform::SetGuidLink("Data", "{00000000-0000-0000-0000-000000000001}"), 0u);
  platform::MachineVolume data;
  EXPECT_TRUE(platform::FindVolumeByGuid("{00000000-0000-0000-0000-000000000001}", &data));
  EXPECT_FALSE(platform::FindVolumeByGuid(guid, &data));

  machine_.WriteIni("[drives]\nC=C\n");
  EXPECT_EQ(Keys(), "C ");
}

}  // namespace
