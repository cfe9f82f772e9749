// Start-up with a configuration that names instances: the [modules]
// entries and the autodetection profile's entries start at start-up, and
// shutdown releases them before the support instance. The files are read
// by the profile file engine; without it these tests are skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/service/instance.h"
#include "sup/test/support/event_log.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/test_modules.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFlags = 0x1 | 0x2 | 0x20000;

class ProfileInstancesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("profile_instances_test");
    fs::path app = LibraryMachine::root() / "C" / "App";
    // The test modules beside the program, so the profiles name them
    // without a directory.
    for (const char* name : {"tst", "one"}) {
      std::string file = std::string("ktwin") + name + ".so";
      fs::create_symlink(std::string(KT_TEST_MODULES) + "/" + file, app / "win" / "x86_64" / file);
    }
    // The catalogue texts name the autodetection profile and its sections.
    fs::create_directory_symlink(std::string(KT_STAGE_DIR) + "/resource", app / "resource");
    fs::create_directories(app / "config");
    Write(app / "config" / "ktconfig.ini",
          "[probe]\nengine=file\n\n"
          "[modules]\nsup.2=Catalog\nsupport=ignored,tst\nSUP.backup=direct,tst\nsup.3=,tst\n\n"
          "[Catalog]\nmoduleName=tst\n");
    Write(app / "config" / "ktdetect.ini",
          "[generic]\nsup=yes,tst\nsup.2=no,one\nsup.3=skipped,tst\nother=foreign,tst\n\n"
          "[exclude.all]\nsup=skipped,tst\n\n"
          "[win]\nsup=win,tst\nsup.1=notwin,tst\n\n[exclude.win]\nsup=notwin,tst\n");
  }

  static void TearDownTestSuite() { LibraryMachine::Remove(); }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  // Starts the library; false (stopped again) when the system profile
  // does not read the configuration file.
  static bool StartWithFileProfile() {
    if (LibraryMachine::Start(kFlags) != SVC_OK) return false;
    uint64_t profile = 0;
    char value[16] = {};
    if (SvcOpenSystemProfile(&profile) == SVC_OK) {
      SvcGetProfileString(profile, "probe", "engine", "", sizeof(value), value);
      SvcCloseSystemProfile(profile);
    }
    if (std::string(value) == "file") return true;
    SvcDeinitialize(kFlags);
    return false;
  }

  static bool Running(const char* name) {
    uint64_t handle = 0;
    return SvcFindInstanceEx(name, nullptr, nullptr, nullptr, nullptr, SVC_LOAD_RUNNING,
                             SVC_INSTANCE_ANY_TYPE, SVC_INSTANCE_NO_PROBE, nullptr, 0,
                             &handle) == SVC_OK;
  }
  static bool Exists(const char* name) {
    uint64_t handle = 0;
    return SvcFindInstanceEx(name, nullptr, nullptr, nullptr, nullptr, SVC_INSTANCE_ANY_STATE,
                             SVC_INSTANCE_ANY_TYPE, SVC_INSTANCE_NO_PROBE, nullptr, 0,
                             &handle) == SVC_OK;
  }
};

TEST_F(ProfileInstancesTest, ConfiguredAndDetectedInstancesStartAndGoBeforeSup) {
  EventLog events;
  if (!StartWithFileProfile()) GTEST_SKIP() << "needs the profile file engine";
  // [modules]: sup.2 names a section with moduleName; sup.backup names the
  // module itself; support is another key, and an empty name is skipped.
  EXPECT_TRUE(Running("Catalog"));
  EXPECT_TRUE(Running("direct"));
  EXPECT_FALSE(Exists("ignored"));
  // Autodetection: tst answers yes, one answers no; an excluded entry and
  // another key's entry are not detected.
  EXPECT_TRUE(Running("yes"));
  EXPECT_FALSE(Exists("no"));
  EXPECT_FALSE(Exists("skipped"));
  EXPECT_FALSE(Exists("foreign"));
  // Sections of this machine's OS symbols, with their own exclusions.
  EXPECT_TRUE(Running("win"));
  EXPECT_FALSE(Exists("notwin"));
  const std::string node = SvcGetGlobalDataEx()->nodeName;

  events.Clear();
  SvcDeinitialize(kFlags);
  EXPECT_EQ(events.Texts(0x1000A),
            (std::vector<std::string>{"win", "yes", "direct", "Catalog", node}));
  EXPECT_FALSE(TestModules::Mapped("tst"));
}

}  // namespace
