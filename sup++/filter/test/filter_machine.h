// A machine for the file-selection tests: C: holds the folder Data (with
// Temp, Sub, Keep and a few files) and an empty folder Mnt where the volume
// "Mounted" (holding x\) is mounted. Q: does not exist.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"
#include "platform/win_path.h"
#include "sup++/test/support/system_partition.h"
#include "sup/test/support/library_machine.h"

inline std::string DriveGuidPath(char letter) {
  std::string path;
  EXPECT_TRUE(platform::VolumeGuidPath(letter, &path)) << letter;
  return path;
}

inline std::string MountedGuidPath() {
  for (const platform::MachineVolume& v : platform::MachineVolumes())
    if (v.key == "Mounted") return platform::VolumeName(v);
  return std::string();
}

class FilterMachine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    const auto root = LibraryMachine::root();
    for (const char* dir : {"C/Data/Temp", "C/Data/Sub", "C/Data/Keep", "C/Mnt", "M/x"})
      std::filesystem::create_directories(root / dir);
    for (const char* file : {"C/Data/a.b.DOC", "C/Data/a[1].txt", "C/Data/a1.txt"})
      std::ofstream(root / file) << "x";
    std::ofstream(root / "machine.ini") << "[drives]\nC=C\n[volume:Mounted]\ndir=M\n";
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED), 0u);
    ASSERT_EQ(platform::SetVolumeMountPoint("C:\\Mnt\\", MountedGuidPath()), 0u);
    ASSERT_TRUE(SetSystemPartition('C'));
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED);
    LibraryMachine::Remove();
  }
};
