// The registry object and its context in process: the hive table, the
// hive tests of restored files' headers, the user hives of the profile
// list, the options, the private restore folder, and the registry
// writer's freeze over the scripted snapshot service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/sysstate/y_registry_object.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/vss_service.h"
#include "ods++/server/vam/test/support/windows_metadata_header.h"
#include "ods++/server/vam/test/support/writer_xml.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "platform/clock.h"
#include "platform/file_security.h"
#include "platform/local_memory.h"
#include "platform/machine.h"
#include "platform/ntfs_image.h"
#include "platform/registry_security.h"
#include "platform/run_program.h"
#include "platform/token.h"
#include "platform/win_path.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"

namespace fs = std::filesystem;

namespace {

// The same id is used in the script and in the list of selected writers; if they differed, the
// snapshot would not involve this writer.
const char kRegistryWriter[] = "AFBAB4A2-367D-4D15-A586-71DBB18F8485";
const char kProfileList[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The registry writer with one component: the five hives of the config
// folder.
std::string Writers() {
  // The five names become separate file entries of one component, all in the same folder and not
  // recursive.
  std::string files;
  for (const char* hive : {"SYSTEM", "SOFTWARE", "SAM", "SECURITY", "DEFAULT"})
    files += std::string("<file path=\"C:\\Windows\\System32\\config\" spec=\"") + hive +
             "\" recursive=\"0\"/>";
  return "<writers>\n" +
         WriterXml(
             kRegistryWriter, "d1d1d1d1", 1, "Registry Writer",
             "<component name=\"Registry\" logicalPath=\"\" type=\"2\">" + files + "</component>") +
         "</writers>\n";
}

// An entry carries its own closing star, so a test can put text behind it. Without the end mark
// the header stops right after the last entry, or after the fixed part when there are none.
YVamHeader Header(const std::vector<std::string>& entries, bool endMark = true) {
  return WindowsMetadataHeader(entries, endMark);
}

// Folder and file name are joined with exactly one backslash, whether or not the folder already
// ends in one. "C:\Users\b" and "NTUSER.DAT" give "C:\Users\b\NTUSER.DAT"; an empty folder adds no
// separator.
std::vector<std::string> Paths(const YObjectContextBase::Descriptors& descriptors) {
  std::vector<std::string> paths;
  for (const auto& d : descriptors) {
    std::string path = d->GetPath().c_str();
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += d->GetFileSpec().c_str();
    paths.push_back(path);
  }
  return paths;
}

class RegistryObjectTest : public VamSuite {
 protected:
  // The version is set twice, in the machine file and in the process's global data, so both report
  // 6.1. This and the snapshot script come before the manager builds its objects.
  void SetUp() override {
    VamSuite::SetUp();
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\nD=D\n";
    platform::ReloadMachine();
    SvcGetGlobalDataEx()->osMajor = 6;
    SvcGetGlobalDataEx()->osMinor = 1;
    WriteVssService(Writers());
    scope_.manager().Initialize();
    scope_.manager().RefreshObjects(true);
    root_ = scope_.manager().GetRootContainer();
    registry_ = std::dynamic_pointer_cast<YRegistryObject>(
        root_->FindObject(TQ::YString("System State"))->FindObject(TQ::YString("Registry")));
  }
  // The configuration and the profile keys outlast a test, so they are put back here. The object
  // references go before the manager is deinitialized.
  void TearDown() override {
    WriteConfiguration("");
    for (const std::string& sid : added_) {
      TQ::YRegistry list(HKEY_LOCAL_MACHINE, kProfileList);
      list.DeleteKey(TQ::YString(sid.c_str()));
    }
    registry_.reset();
    root_.reset();
    scope_.manager().Deinitialize();
    VamSuite::TearDown();
  }

  // Options and user hives are kept in the context, so a test that changes the configuration takes
  // a new one to see the change.
  std::shared_ptr<YRegistryObjectContext> NewContext() {
    return std::dynamic_pointer_cast<YRegistryObjectContext>(registry_->CreateObjectContext(&job_));
  }
  // A profile of the list; imagePath empty: a SID without the value.
  void AddProfile(const std::string& sid, const std::string& imagePath) {
    TQ::YRegistry key;
    // Create also opens a key that is already there, so a SID may be added twice.
    key.Create(HKEY_LOCAL_MACHINE, TQ::YString(kProfileList) + "\\" + sid, 0,
               platform::KEY_ALL_ACCESS);
    if (!imagePath.empty()) key.SetValueString("ProfileImagePath", TQ::YString(imagePath.c_str()));
    // The SID is remembered even when it has no path value, because its key exists all the same
    // and TearDown has to delete it.
    added_.push_back(sid);
  }
  // The content is no real hive. It is enough where just the presence of the file matters, not
  // where a hive is mounted.
  static void Touch(const std::string& path) {
    const fs::path file = LibraryMachine::root() / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "hive";
  }

  ManagerScope scope_;
  // The job has no task; the tests here use it just to create contexts.
  YJobContext job_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
  std::shared_ptr<YRootContainer> root_;
  std::shared_ptr<YRegistryObject> registry_;
  std::vector<std::string> added_;
};

TEST_F(RegistryObjectTest, TheObjectMakesItsOwnContext) {
  ASSERT_NE(registry_, nullptr);
  EXPECT_EQ(registry_->GetRestoreOrder(), 30000u);
  auto context = NewContext();
  ASSERT_NE(context, nullptr);
  // All three options start as on, so a configuration that names none of them gives a full
  // restore.
  EXPECT_TRUE(context->m_processKeysNotToRestore && context->m_processSystemHive &&
              context->m_replaceHives);
  // Hives and folder start empty; LoadUserHives and CreateHiveRestoreRoot fill them on demand.
  EXPECT_TRUE(context->m_userHives.empty());
  EXPECT_TRUE(context->m_hiveRestoreRoot.empty());
}

TEST_F(RegistryObjectTest, TheHiveTableAnswersByFileNameInAnyCase) {
  auto context = NewContext();
  // The key name comes back in the table's spelling whatever the case asked for. DEFAULT is the
  // one row whose root and key both differ from the rest: it maps to .DEFAULT under HKEY_USERS.
  const struct {
    const char* name;
    HKEY root;
    const char* key;
  } rows[] = {
      {"SYSTEM", HKEY_LOCAL_MACHINE, "SYSTEM"},
      {"System", HKEY_LOCAL_MACHINE, "SYSTEM"},
      {"system", HKEY_LOCAL_MACHINE, "SYSTEM"},
      {"DEFAULT", HKEY_USERS, ".DEFAULT"},
      {"software", HKEY_LOCAL_MACHINE, "SOFTWARE"},
      {"Components", HKEY_LOCAL_MACHINE, "COMPONENTS"},
      {"sam", HKEY_LOCAL_MACHINE, "SAM"},
      {"SECURITY", HKEY_LOCAL_MACHINE, "SECURITY"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const YRegistryObjectContext::HiveKey key = context->GetHiveRestorePath(row.name);
    EXPECT_EQ(key.root, row.root);
    EXPECT_EQ(key.keyName, row.key);
  }
  // A user's hive has no fixed place in the table, so its name is an error and not an empty
  // answer.
  const TQ::YError error = Thrown([&] { context->GetHiveRestorePath("NTUSER.DAT"); });
  EXPECT_EQ(error.GetOriginalCcode(), 64u);
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
}

TEST_F(RegistryObjectTest, HeadersNameHivesByTheirPathsFileNames) {
  auto context = NewContext();
  // The name compared is the last path component before the star. "C:\cfg\SYSTEM.LOG1*" therefore
  // fails although it begins like a hive, "C:\system\x*" fails because the match is in a folder,
  // and "SOFTWARE*junk" matches because the star ends the name. One matching entry among several
  // is enough.
  const struct {
    const char* name;
    std::vector<std::string> entries;
    bool endMark, hive, system;
  } rows[] = {
      {"SAM", {"C:\\Windows\\System32\\config\\SAM*"}, true, true, false},
      {"system in any case", {"C:\\Windows\\System32\\config\\sYsTeM*"}, true, true, true},
      {"text after the star", {"C:\\x\\SOFTWARE*junk"}, true, true, false},
      {"a later link", {"C:\\data\\a.txt*", "C:\\cfg\\SYSTEM*"}, true, true, true},
      {"a log beside a hive", {"C:\\cfg\\SYSTEM.LOG1*"}, true, false, false},
      {"a user hive", {"C:\\Users\\a\\NTUSER.DAT*"}, true, false, false},
      {"a folder named like a hive", {"C:\\system\\x*"}, true, false, false},
      {"no end mark", {"C:\\a*", "C:\\b*"}, false, false, false},
      {"no end mark after a hive", {"C:\\a*", "C:\\cfg\\SAM*"}, false, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The last two rows differ in where the search ends: without an end mark a header with no hive
    // gives false and no error, and a hive found earlier still counts.
    const YVamHeader header = Header(row.entries, row.endMark);
    EXPECT_EQ(context->IsHive(header), row.hive);
    EXPECT_EQ(context->IsHiveSystem(header), row.system);
  }
  // No entries but a proper end mark is a different error, 4055, from a header that is too short
  // to read, 36.
  const YVamHeader empty = Header({});
  const TQ::YError error = Thrown([&] { context->IsHive(empty); });
  EXPECT_EQ(error.GetOriginalCcode(), 4055u);
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  EXPECT_EQ(Thrown([&] { context->IsHiveSystem(empty); }).GetOriginalCcode(), 4055u);
  // Shorter than the layout's fixed part: the readers' own error.
  EXPECT_EQ(Thrown([&] { context->IsHive(Header({}, false)); }).GetOriginalCcode(), 36u);
  // A count beyond the entries the bytes hold.
  YVamHeader lying = Header({"C:\\a*"});
  // The count is overwritten in place with a million while the bytes hold one entry. The search
  // must stop at the end of the bytes, and as a.* is no hive the answer is false.
  uint32_t count = 1000000;
  std::memcpy(lying.Cast<uint8_t>() + 132, &count, 4);
  EXPECT_FALSE(context->IsHive(lying));
}

TEST_F(RegistryObjectTest, UserHivesComeFromTheProfileList) {
  // Profile a has both files so that the choice between them shows: the .MAN file is expected and
  // the .DAT file is not listed.
  Touch("C/Users/a/NTUSER.MAN");
  Touch("C/Users/a/NTUSER.DAT");
  Touch("C/Users/b/NTUSER.DAT");
  // This profile has a folder but no hive file. It is traced as mapped to the bare folder and must
  // stay out of the list.
  fs::create_directories(LibraryMachine::root() / "C" / "Users" / "c");
  AddProfile("S-1-5-21-1-1001", "C:\\Users\\a");
  // The variable has to be expanded before the file can be found; the expected path begins with
  // the drive.
  AddProfile("S-1-5-21-1-1002", "%SystemDrive%\\Users\\b");
  AddProfile("S-1-5-21-1-1003", "C:\\Users\\c");
  AddProfile("S-1-5-21-1-1004", "");
  // It points at a profile that does have a hive. If the entry were not skipped by its name, b's
  // file would be listed twice.
  AddProfile(".DeFault", "C:\\Users\\b");

  auto context = NewContext();
  TraceCapture trace({VAM_REG});
  context->LoadUserHives();
  // Folded: the agent's profile is written "%systemroot%\\system32\\...".
  auto folded = [](std::string text) {
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::vector<std::string> hives;
  for (const TQ::YString& hive : context->m_userHives) hives.push_back(folded(hive.c_str()));
  // Both lists are sorted, so the test does not depend on the order in which the profile keys are
  // read.
  std::sort(hives.begin(), hives.end());
  std::vector<std::string> expected = {"c:\\users\\a\\ntuser.man", "c:\\users\\b\\ntuser.dat",
                                       folded(platform::AccountProfile() + "\\NTUSER.DAT")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hives, expected);
  // The folded comparison hides the case, so this one checks that the folder keeps the spelling of
  // the profile list and the file name is in capitals.
  EXPECT_NE(std::find(context->m_userHives.begin(), context->m_userHives.end(),
                      TQ::YString("C:\\Users\\a\\NTUSER.MAN")),
            context->m_userHives.end());
  EXPECT_TRUE(
      trace.Contains("Mapped user sid to hive S-1-5-21-1-1001 >> C:\\Users\\a\\NTUSER.MAN"));
  EXPECT_TRUE(trace.Contains("Mapped user sid to hive S-1-5-21-1-1003 >> C:\\Users\\c\\"));
  EXPECT_TRUE(trace.Contains("Failed to open user sid hive " + std::string(kProfileList) +
                             "\\S-1-5-21-1-1004 "));
  EXPECT_FALSE(trace.Contains("Mapped user sid to hive .")) << ".DEFAULT in any case has none";

  // A second load must not append the same hives again, which would back them up twice.
  const size_t loaded = context->m_userHives.size();
  context->LoadUserHives();
  EXPECT_EQ(context->m_userHives.size(), loaded) << "loaded once per context";
}

TEST_F(RegistryObjectTest, BackupInitializeAddsTheUserHivesUnlessExcluded) {
  Touch("C/Users/b/NTUSER.DAT");
  // The account running the test may have a profile too, so the check below looks for this path
  // and not for an exact list.
  AddProfile("S-1-5-21-1-1002", "C:\\Users\\b");
  auto context = NewContext();
  {
    TraceCapture trace({VAM_REG});
    registry_->BackupInitialize(context);
    EXPECT_TRUE(trace.Contains("Backing up user hive registry profiles"));
    EXPECT_FALSE(trace.Contains("Registry will not"));
  }
  // The writer's hives join in a job with a snapshot (the agent's tests).
  const std::vector<std::string> paths = Paths(context->m_filesToBackup);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "C:\\Users\\b\\NTUSER.DAT"), paths.end())
      << ::testing::PrintToString(paths);

  // Excluded profiles: the writer's hives still, no user hive.
  WriteConfiguration("[configuration]\nexcludeUserRegistryProfiles=yes\n");
  // The context is created after the configuration is written, and it starts with no user hives,
  // so an empty list at the end means none were loaded.
  auto excluded = NewContext();
  TraceCapture trace({VAM_REG});
  registry_->BackupInitialize(excluded);
  EXPECT_TRUE(trace.Contains("Not backing up user hive registry profiles"));
  EXPECT_TRUE(excluded->m_userHives.empty());
  for (const std::string& path : Paths(excluded->m_filesToBackup))
    EXPECT_EQ(path.find("NTUSER"), std::string::npos) << path;
}

TEST_F(RegistryObjectTest, OptionsOffAreTracedInTheirOrder) {
  // The options are read from the object's own section, so its name is asked for and not spelled
  // out here.
  const std::string section = registry_->GetProfileSectionName().c_str();
  // An option that is left out stays on, as the first row shows. The second turns all three off
  // with "no", "0" and "false" and names replaceHives first, yet its line is expected last: the
  // trace order is fixed and does not follow the configuration. "Yes" and "t" count as on.
  const struct {
    const char* keys;
    std::vector<const char*> lines;
    bool system, keysNotToRestore, replace;
  } rows[] = {
      {"replaceHives=no\n", {"Registry will not replace hives"}, true, true, false},
      {"replaceHives=no\nprocessSystemHive=0\nprocessKeysNotToRestore=false\n",
       {"Registry will not honor KeysNotToRestore", "Registry will not process system hive",
        "Registry will not replace hives"},
       false,
       false,
       false},
      {"replaceHives=Yes\nprocessSystemHive=t\n", {}, true, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keys);
    WriteConfiguration("[configuration]\nexcludeUserRegistryProfiles=yes\n[" + section + "]\n" +
                       row.keys);
    auto context = NewContext();
    TraceCapture trace({VAM_REG});
    registry_->BackupInitialize(context);
    EXPECT_EQ(context->m_processSystemHive, row.system);
    EXPECT_EQ(context->m_processKeysNotToRestore, row.keysNotToRestore);
    EXPECT_EQ(context->m_replaceHives, row.replace);
    std::vector<std::string> lines;
    // Text before the phrase is cut off, so the comparison covers the messages and their order but
    // no prefix.
    for (const std::string& text : trace.Texts())
      if (text.find("Registry will not") != std::string::npos)
        lines.push_back(text.substr(text.find("Registry will not")));
    EXPECT_EQ(lines, std::vector<std::string>(row.lines.begin(), row.lines.end()));
  }
}

TEST_F(RegistryObjectTest, AMissingProfileListFailsTheBackupInitialization) {
  TQ::YRegistry saved(HKEY_LOCAL_MACHINE, kProfileList);
  const fs::path copy = LibraryMachine::root() / "profiles.hiv";
  // The live list is saved to a file first, because the test deletes it for real and the machine
  // needs it back.
  saved.SaveKey(copy.string().c_str());
  // The key is closed before it is deleted, so no handle to it is left open.
  saved.Close();
  {
    TQ::YRegistry parent(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    parent.DeleteKey(TQ::YString("ProfileList"));
  }
  auto context = NewContext();
  // Code 2 is the Win32 error for something not found. The check is an EXPECT, so the list is put
  // back below even if it fails.
  EXPECT_EQ(Thrown([&] { registry_->BackupInitialize(context); }).GetOriginalCcode(), 2u);
  TQ::YRegistry list;
  // RestoreKey fills a key that exists, so an empty one is created first.
  list.Create(HKEY_LOCAL_MACHINE, kProfileList, 0, platform::KEY_ALL_ACCESS);
  list.RestoreKey(copy.string().c_str());
}

TEST_F(RegistryObjectTest, TheHiveRestoreRootIsAPrivateFolderOnTheSystemVolume) {
  auto context = NewContext();
  context->CreateHiveRestoreRoot();
  const std::string folder = context->m_hiveRestoreRoot.c_str();
  // The name is the three characters "C:\" and a GUID of 36 characters without braces, 39 in all.
  ASSERT_EQ(folder.size(), 3u + 36u) << folder;
  EXPECT_EQ(folder.substr(0, 3), "C:\\");
  EXPECT_NO_THROW(TQ::YWinUtil::YWinGuid(TQ::YString(folder.substr(3)))) << folder;
  // Being listed among the temporary paths is what ties the folder to the context's later cleanup.
  ASSERT_EQ(context->m_tempPaths.size(), 1u);
  EXPECT_EQ(context->m_tempPaths[0], folder);

  std::string host;
  ASSERT_EQ(platform::ToHostPath(folder, &host), 0u);
  struct stat st {};
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // On the host side the folder is open to its owner alone; the access list below is the Windows
  // view of the same rule.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Widening character by character works because a drive and a GUID are plain ASCII.
  std::u16string name(folder.begin(), folder.end());
  void *dacl = nullptr, *descriptor = nullptr;
  ASSERT_EQ(platform::GetNamedSecurityInfoW(name.c_str(), platform::SE_FILE_OBJECT,
                                            platform::DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            &dacl, nullptr, &descriptor),
            0u);
  ASSERT_NE(dacl, nullptr);
  // The list is read by its Windows layout: an 8-byte header with the entry count at byte 4, then
  // the entries. An entry has its type at byte 0, flags at 1, size at 2 and the SID from 8 on.
  const uint8_t* acl = static_cast<const uint8_t*>(dacl);
  uint16_t count = 0;
  std::memcpy(&count, acl + 4, 2);
  std::vector<std::string> sids;
  const uint8_t* ace = acl + 8;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t size = 0;
    std::memcpy(&size, ace + 2, 2);
    EXPECT_EQ(ace[0], platform::ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace[1] & platform::INHERITED_ACE, 0) << "nothing inherited";
    std::string sid;
    uint32_t used = 0;
    ASSERT_TRUE(platform::SidToString(ace + 8, size - 8, &sid, &used));
    sids.push_back(sid);
    // Entries vary in length with their SID, so the next one is found by the size the entry itself
    // gives.
    ace += size;
  }
  // The access list lies inside the descriptor, so one release covers both, and the pointers into
  // it must not be used afterwards. The SIDs were copied to strings before.
  platform::LocalMemoryFree(descriptor);
  std::sort(sids.begin(), sids.end());
  // These are the well-known SIDs of Local System and the Administrators group; an entry for
  // anyone else would open the restored hives to them.
  EXPECT_EQ(sids, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544"}));

  // A second context's folder is another.
  auto second = NewContext();
  second->CreateHiveRestoreRoot();
  EXPECT_NE(second->m_hiveRestoreRoot, context->m_hiveRestoreRoot);
  // This removes the first folder; host is then reused for the second one's path.
  fs::remove_all(host);
  ASSERT_EQ(platform::ToHostPath(second->m_hiveRestoreRoot.c_str(), &host), 0u);
  fs::remove_all(host);
}

// The registry writer's freeze over the scripted snapshot service, the
// lazy hive write held by the test clock.
class TestManager : public YVssManager {
 public:
  using YVssManager::SelectedWriterIds;
};

class RegistryFreezeTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    WriteVssService(Writers());
    // With the clock held, a changed hive is not written by the passing of time, so a write seen
    // during a test comes from the freeze.
    platform::StartTestClock();
  }
  // The order matters: a folder standing in for the hive file is removed first, since it would
  // make the flush fail too. The flush then writes what is pending, before the drive images are
  // left and the plain machine file comes back.
  void TearDown() override {
    std::error_code ignored;
    if (fs::is_directory(System())) fs::remove_all(System(), ignored);
    platform::StopTestClock();
    platform::FlushRegistry();
    if (images_) platform::LeaveNtfsImages();
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\nD=D\n";
    platform::ReloadMachine();
    VamSuite::TearDown();
  }

  // The text is added behind the drive list, so an empty string gives the plain machine and a
  // volume section puts a drive on an image.
  static void WriteMachine(const std::string& volumes) {
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\nD=D\n"
        << volumes;
    platform::ReloadMachine();
  }
  // The path is resolved at every call, because the host folder behind C: changes once a test
  // moves the drive to an image.
  static std::string System() {
    std::string host;
    platform::ToHostPath("C:\\Windows\\System32\\config\\SYSTEM", &host);
    return host;
  }
  // The file is read with an outside tool and not through the registry, which would already show
  // the unsaved value. A missing value gives an empty string, and a found one ends in a newline.
  static std::string Get(const std::string& hive, const char* name) {
    return RunShell("hivexget '" + hive + "' '\\Setup' " + name + " 2>/dev/null").out;
  }
  static void Set(const char* name) {
    TQ::YRegistry key(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup");
    key.SetValueString(name, "frozen");
  }
  // A snapshot set of C: with the registry writer selected; the code it
  // throws (0: none).
  static uint32_t Snapshot(TestManager& manager) {
    // The writer is selected before the manager is initialized for the backup, through the member
    // that TestManager makes public.
    manager.SelectedWriterIds().push_back(TQ::YWinUtil::YWinGuid(TQ::YString(kRegistryWriter)));
    manager.InitializeForBackup(YVssManager::SNAP_MODE_FULL);
    manager.AddVolumeToSnapSet(TQ::YVolume(TQ::YString("C:\\")));
    // Just the creation of the snapshot is turned into a code; an error in the preparation above
    // still fails the test as an exception.
    try {
      manager.CreateBackupSnapshot();
    } catch (const TQ::YError& error) {
      return error.GetOriginalCcode();
    }
    return 0;
  }

  bool images_ = false;
};

TEST_F(RegistryFreezeTest, TheWriterWritesChangedHivesAsItFreezes) {
  WriteMachine("");
  // Earlier changes are written out first, so the value set next is the only change this test
  // leaves pending.
  platform::FlushRegistry();
  Set("BeforeFreeze");
  // Without this check the later one would prove nothing, as the value could have reached the file
  // before the freeze.
  EXPECT_EQ(Get(System(), "BeforeFreeze"), "") << "the lazy write is not due";
  TestManager manager;
  ASSERT_EQ(Snapshot(manager), 0u);
  EXPECT_EQ(Get(System(), "BeforeFreeze"), "frozen\n");
  manager.BackupComplete();
}

TEST_F(RegistryFreezeTest, AnUnwritableHiveFailsTheWriterAtFreeze) {
  WriteMachine("");
  platform::FlushRegistry();
  // A folder in the file's place: the write's rename into place fails.
  fs::remove(System());
  // The folder is given a child so that it is not empty and cannot simply be replaced by the hive
  // file.
  fs::create_directories(fs::path(System()) / "blocked");
  Set("Unwritable");
  TestManager manager;
  TraceCapture trace({CRITICAL});
  const uint32_t code = Snapshot(manager);
  // The writer's failure is the write's Win32 error (as HRESULT_FROM_WIN32).
  ASSERT_NE(code, 0u);
  // The code in the message must equal the one thrown, which shows that the cause of the failed
  // write reaches the caller unchanged.
  EXPECT_TRUE(trace.Contains("Unable to write the hive C:\\Windows\\System32\\config\\SYSTEM (" +
                             std::to_string(code) + ")"))
      << code << ::testing::PrintToString(trace.Texts());
  EXPECT_TRUE(trace.Contains("Bad writer status [W]: VSS_WS_FAILED_AT_FREEZE"));
  // The backup is completed after a failed snapshot as well, so the manager ends the session in
  // both cases.
  manager.BackupComplete();
}

TEST_F(RegistryFreezeTest, TheSnapshotOfABtrfsDriveHoldsTheFrozenHive) {
  // Mounting an image takes root, loop devices and the btrfs tools. Where one is lacking the test
  // is skipped, not failed.
  if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0 ||
      platform::FindProgram("mkfs.btrfs").empty())
    GTEST_SKIP() << "no loop devices or btrfs tools: the snapshot's hive not tested";
  WriteMachine("[volume:C]\nbtrfs=C.img\nsize=128\n");
  // The flag is set before the call, so TearDown leaves the images even if the assertion on the
  // next line ends the test.
  images_ = true;
  ASSERT_EQ(platform::UseNtfsImages(), 0u);
  // The drive's own folder now: the hives' folder made again on it.
  fs::create_directories(fs::path(System()).parent_path());
  Set("InSnapshot");
  TestManager manager;
  ASSERT_EQ(Snapshot(manager), 0u);
  std::string snap;
  ASSERT_EQ(
      platform::ToHostPath(
          manager.GetSnapPath(TQ::YString("C:\\Windows\\System32\\config\\SYSTEM")).c_str(), &snap),
      0u);
  // The two paths must differ, or the value could be read from the live file and say nothing about
  // the snapshot.
  EXPECT_NE(snap, System());
  EXPECT_EQ(Get(snap, "InSnapshot"), "frozen\n");
  manager.BackupComplete();
}

}  // namespace

// The restore of hives on the machine's own registry: restored files made
// from the live hives, fixed up while mounted, handed on for the next
// start. Each test puts the live keys it changes back.
class RegistryRestoreTest : public RegistryObjectTest {
 protected:
  void SetUp() override {
    RegistryObjectTest::SetUp();
    context_ = NewContext();
    // The folder is made up front because the tests save their restored hives into it before any
    // restore step runs.
    context_->CreateHiveRestoreRoot();
    folder_ = context_->m_hiveRestoreRoot.c_str();
    ASSERT_EQ(platform::ToHostPath(folder_, &hostFolder_), 0u);
  }
  // The context and the mounted check hive go first, so neither still uses the folder or a key
  // when they are deleted. The replacement list is removed as well, or the next start would take
  // over this test's hives.
  void TearDown() override {
    context_.reset();
    check_.reset();
    // Keys are deleted from the newest to the oldest. A path can be recorded twice, and deleting a
    // key takes its subkeys along, so an entry may be gone already and is looked up first.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      TQ::YRegistry key;
      if (key.DoesKeyExist(it->first, it->second.c_str()))
        key.DeleteKey(it->first, TQ::YString(it->second.c_str()));
    }
    std::error_code ignored;
    fs::remove_all(hostFolder_, ignored);
    fs::remove(LibraryMachine::root() / "registry_replace", ignored);
    for (const char* name : {"old_SYSTEM", "old_SOFTWARE", "old_SAM", "COMPONENTS"})
      fs::remove_all(Config() / name, ignored);
    RegistryObjectTest::TearDown();
  }

  static fs::path Config() {
    return LibraryMachine::root() / "C" / "Windows" / "System32" / "config";
  }
  // A key made for the test (removed at the end) with a value.
  void Put(HKEY root, const std::string& path, const std::string& name, const std::string& text) {
    TQ::YRegistry key;
    // An existing key is opened and keeps its other values, so a test can call this again to
    // change a value.
    key.Create(root, TQ::YString(path.c_str()), 0, platform::KEY_ALL_ACCESS);
    key.SetValueString(TQ::YString(name.c_str()), TQ::YString(text.c_str()));
    made_.emplace_back(root, path);
  }
  void PutDword(const std::string& path, const std::string& name, uint32_t value) {
    TQ::YRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, TQ::YString(path.c_str()), 0, platform::KEY_ALL_ACCESS);
    key.SetValueDWORD(TQ::YString(name.c_str()), value);
    made_.emplace_back(HKEY_LOCAL_MACHINE, path);
  }
  // The live key saved as the restored file of that name in the folder.
  std::string Restored(const std::string& liveKey, const std::string& name) {
    TQ::YRegistry live(HKEY_LOCAL_MACHINE, TQ::YString(liveKey.c_str()));
    const std::string path = folder_ + "\\" + name;
    // Saving the live key gives a real hive file that can be mounted. The file name may differ
    // from the key: SOFTWARE\Classes is saved as COMPONENTS or EXTRA to get a small hive under
    // another name.
    live.SaveKey(TQ::YString(path.c_str()));
    // RestoreHives works through this list, so a file that is not added here would be left out.
    context_->m_restoredHives.push_back(TQ::YString(path.c_str()));
    return path;
  }
  // A restored file mounted for reading as HKLM\check.
  std::string Check(const std::string& path) {
    // Assigning a new object destroys the former one before the new hive is loaded, so the name
    // "check" is free again.
    check_ = std::make_unique<TQ::YRegistry>();
    check_->LoadHive(HKEY_LOCAL_MACHINE, "check", TQ::YString(path.c_str()));
    return "check\\";
  }
  static std::string Read(const std::string& path, const std::string& name) {
    TQ::YRegistry key;
    // A missing key and a missing value both read as "(none)". Numbers come back as decimal text,
    // so a Start value of 3 compares as "3".
    try {
      key.Open(HKEY_LOCAL_MACHINE, TQ::YString(path.c_str()), 0, platform::KEY_READ);
      key.LoadKeyData(TQ::YString(name.c_str()));
    } catch (const TQ::YError&) {
      return "(none)";
    }
    if (key.GetValueType() == REG_DWORD)
      return std::to_string(key.GetValueDWORD(TQ::YString(name.c_str())));
    return key.GetValueString(TQ::YString(name.c_str())).c_str();
  }
  static bool Exists(const std::string& path) {
    TQ::YRegistry key;
    return key.DoesKeyExist(HKEY_LOCAL_MACHINE, TQ::YString(path.c_str()));
  }
  static size_t Count(const TraceCapture& trace, const std::string& text) {
    size_t count = 0;
    // A line counts once however often it holds the text.
    for (const std::string& line : trace.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }
  static std::string ReplaceList() {
    // A missing file reads as an empty string, which is how a test sees that no replacement was
    // requested.
    std::ifstream in(LibraryMachine::root() / "registry_replace");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::shared_ptr<YRegistryObjectContext> context_;
  std::string folder_, hostFolder_;
  std::vector<std::pair<HKEY, std::string>> made_;
  std::unique_ptr<TQ::YRegistry> check_;
};

// The control set is named by its number because a saved hive has no CurrentControlSet key, so the
// same path works in the live and in the restored system.
const char kControl[] = "SYSTEM\\ControlSet001\\Control";
const char kServices[] = "SYSTEM\\ControlSet001\\Services";
const char kKeysList[] = "SYSTEM\\ControlSet001\\Control\\BackupRestore\\KeysNotToRestore";
const char kReliabilityKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Reliability";

TEST_F(RegistryRestoreTest, RestoredHivesAreFixedUpAndReplaced) {
  // These are the values at backup time. They differ from the live ones set further down, so every
  // value read at the end shows which side won.
  PutDword(std::string(kServices) + "\\old", "Start", 3);
  Put(HKEY_LOCAL_MACHINE, std::string(kServices) + "\\old\\Parameters", "P", "restored");
  PutDword("SYSTEM\\MountedDevices", "V", 1);
  Put(HKEY_LOCAL_MACHINE, std::string(kControl) + "\\Example", "Setting", "b");
  {
    TQ::YRegistry list(HKEY_LOCAL_MACHINE, kKeysList);
    TQ::YRegistryMultiString value;
    // The first string has no closing backslash and so names a single value; the second has one
    // and names a whole key. MountedDevices is also a built-in entry, which accounts for the one
    // duplicate traced below.
    value += "CurrentControlSet\\Control\\Example\\Setting";
    value += "MountedDevices\\";
    list.SetValueMultiString("K", value);
  }
  // The seed's key: Windows always has it.
  TQ::YRegistry reliability(HKEY_LOCAL_MACHINE, kReliabilityKey);
  // The values are put in before the hive is saved, so the restored file holds them and their
  // absence at the end is the work of the software step.
  for (const char* name : {"LastAliveStamp", "DirtyShutdown", "DirtyShutdownTime"})
    reliability.SetValueDWORD(name, 7);
  const std::string system = Restored("SYSTEM", "SYSTEM");
  const std::string software = Restored("SOFTWARE", "SOFTWARE");
  // The live system moves on after the backup.
  Put(HKEY_LOCAL_MACHINE, std::string(kServices) + "\\new\\Sub", "N", "live");
  PutDword(std::string(kServices) + "\\old", "Start", 2);
  Put(HKEY_LOCAL_MACHINE, std::string(kServices) + "\\old\\Parameters", "P", "live");
  PutDword("SYSTEM\\MountedDevices", "V", 2);
  Put(HKEY_LOCAL_MACHINE, std::string(kControl) + "\\Example", "Setting", "l");

  TraceCapture trace;
  registry_->RestoreHives(*context_);
  EXPECT_EQ(Count(trace, "Mounting hive "), 2u);
  EXPECT_EQ(Count(trace, "Not re-adding duplicate entry "), 1u);
  EXPECT_EQ(Count(trace,
                  "Replacing hive SYSTEM " + system + " C:\\Windows\\system32\\config\\old_SYSTEM"),
            1u);
  EXPECT_EQ(Count(trace, "Replacing hive SOFTWARE "), 1u);
  const std::string list = ReplaceList();
  // The list holds host paths followed by a tab, so the tab makes sure that the whole file name
  // matched.
  EXPECT_NE(list.find(hostFolder_ + "/SYSTEM\t"), std::string::npos) << list;
  EXPECT_NE(list.find(hostFolder_ + "/SOFTWARE\t"), std::string::npos) << list;
  // Both hives must be dismounted again; a file still mounted could not be handed on or checked
  // below.
  EXPECT_TRUE(context_->m_registry.GetLoadedHives().empty());

  // The context is dropped before its files are mounted again for reading.
  context_.reset();
  const std::string at = Check(system);
  const std::string set = at + "ControlSet001\\";
  EXPECT_FALSE(Exists(at + "CurrentControlSet"));
  const std::string id = Read(set + "Control\\BackupRestore\\SystemStateRestore", "LastRestoreId");
  EXPECT_NO_THROW(TQ::YWinUtil::YWinGuid(TQ::YString(id.c_str()))) << id;
  // A service missing from the restored hive is taken over from the live system with its subkeys,
  // but one that exists there keeps its restored values: Start stays 3 and not 2, and P stays
  // "restored".
  EXPECT_EQ(Read(set + "Services\\new\\Sub", "N"), "live");
  EXPECT_EQ(Read(set + "Services\\old", "Start"), "3");
  EXPECT_EQ(Read(set + "Services\\old\\Parameters", "P"), "restored");
  // Here the live side wins, for the whole key with 2 over 1 and for the single value with "l"
  // over "b".
  EXPECT_EQ(Read(at + "MountedDevices", "V"), "2");
  EXPECT_EQ(Read(set + "Control\\Example", "Setting"), "l");
  TQ::YRegistry manager;
  manager.Open(HKEY_LOCAL_MACHINE, TQ::YString((set + "Control\\Session Manager").c_str()), 0,
               platform::KEY_READ);
  TQ::YRegistryMultiString renames;
  manager.GetValueMultiString("PendingFileRenameOperations", renames);
  std::vector<std::string> sources;
  // A null pointer asks for the first string, and each result is passed back in to get the next
  // until null ends the walk.
  for (const char16_t* item = renames.GetNextEntry(nullptr); item;
       item = renames.GetNextEntry(item))
    sources.push_back(TQ::YString(item).c_str());
  for (const std::string& path :
       {std::string("C:\\Windows\\system32\\config\\old_SYSTEM"),
        std::string("C:\\Windows\\system32\\config\\old_SOFTWARE"), system, software, folder_})
    EXPECT_NE(std::find(sources.begin(), sources.end(), "\\??\\" + path), sources.end()) << path;
  check_.reset();
  Check(software);
  for (const char* name : {"LastAliveStamp", "DirtyShutdown", "DirtyShutdownTime"})
    EXPECT_EQ(Read(std::string("check\\Microsoft\\Windows\\CurrentVersion\\Reliability"), name),
              "(none)");
  // These are values in keys that existed before, so they are not in made_ and TearDown would
  // leave them behind.
  TQ::YRegistry keys(HKEY_LOCAL_MACHINE, kKeysList);
  keys.DeleteValue("K");
  for (const char* name : {"LastAliveStamp", "DirtyShutdown", "DirtyShutdownTime"})
    reliability.DeleteValue(name);
}

TEST_F(RegistryRestoreTest, EntriesParseByTheirTextsEnds) {
  using Entry = YRegistryObject::KeyNotToRestore;
  // The end of the text decides the kind: a star gives 0, a backslash 1 and anything else 2. All
  // closing stars are dropped, so "Key\**" becomes "Key\". Without a root or hive in front the
  // entry belongs to SYSTEM under HKEY_LOCAL_MACHINE. SAMPLE matches the hive SAM by its first
  // letters, yet the path stays whole.
  const struct {
    const char* text;
    HKEY root;
    const char* hive;
    const char* keyPath;
    uint32_t mode;
  } rows[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Example\\*", HKEY_LOCAL_MACHINE, "SOFTWARE", "Example\\", 0},
      {"CurrentControlSet\\Control\\Example\\Setting", HKEY_LOCAL_MACHINE, "SYSTEM",
       "CurrentControlSet\\Control\\Example\\Setting", 2},
      {"SAMPLE\\Key", HKEY_LOCAL_MACHINE, "SAM", "SAMPLE\\Key", 2},
      {"Key\\**", HKEY_LOCAL_MACHINE, "SYSTEM", "Key\\", 0},
      {"hkey_users\\system\\MountedDevices\\", HKEY_USERS, "SYSTEM", "MountedDevices\\", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    Entry entry;
    registry_->ParseKey(*context_, row.text, entry);
    EXPECT_EQ(entry.rootKey, row.root);
    EXPECT_EQ(entry.hive, row.hive);
    EXPECT_EQ(entry.keyPath, row.keyPath);
    EXPECT_EQ(entry.kind, row.mode);
  }
  Entry entry;
  // Once the hive name is taken off nothing is left, and asking an empty string for its last
  // character is what throws.
  const TQ::YError error = Thrown([&] { registry_->ParseKey(*context_, "SYSTEM\\", entry); });
  EXPECT_EQ(error.GetOriginalCcode(), 36u);
  EXPECT_STREQ(error.GetFunction(), "TQ::YString::Last");
}

TEST_F(RegistryRestoreTest, TheListIsTheBuiltInEntriesThenEachLiveStringInOrder) {
  {
    TQ::YRegistry list(HKEY_LOCAL_MACHINE, kKeysList);
    TQ::YRegistryMultiString value;
    // The first string repeats a built-in entry to show that it is kept once, in the built-in
    // position; the others cover the three kinds of ending.
    for (const char* text : {"MountedDevices\\", "A\\B", "C\\*", "D\\"}) value += text;
    list.SetValueMultiString("K", value);
  }
  TraceCapture trace;
  YRegistryObject::KeysNotToRestore entries;
  registry_->ReadKeysNotToRestore(*context_, entries);
  {
    TQ::YRegistry list(HKEY_LOCAL_MACHINE, kKeysList);
    list.DeleteValue("K");
  }
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.keyPath.c_str());
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "CurrentControlSet\\Control\\Session Manager\\PendingFileRenameOperations",
                       "MountedDevices\\", "CurrentControlSet\\Services\\", "A\\B", "C\\", "D\\"}));
  EXPECT_EQ(Count(trace, "Not re-adding duplicate entry "), 1u);
}

TEST_F(RegistryRestoreTest, EntriesWithoutTheirLiveContent) {
  using Entry = YRegistryObject::KeyNotToRestore;
  Put(HKEY_LOCAL_MACHINE, "SYSTEM\\Only\\Restored", "R", "restored");
  const std::string system = Restored("SYSTEM", "SYSTEM");
  // The key is deleted by hand just below, so it need not be remembered for TearDown.
  made_.clear();
  {
    TQ::YRegistry live;
    live.DeleteKey(HKEY_LOCAL_MACHINE, "SYSTEM\\Only");
  }
  // This key is made after the hive was saved, so the live system has it and the restored file
  // does not.
  Put(HKEY_LOCAL_MACHINE, "SYSTEM\\LiveOnly", "L", "live");
  registry_->MountHive(*context_, system.c_str());
  // The hive is mounted under its file name with this prefix, and the paths read below are
  // relative to HKEY_LOCAL_MACHINE.
  const std::string mount = "reg_restore_SYSTEM\\";

  // A whole key the live system lacks stays as restored.
  TraceCapture trace;
  // The missing live key is traced and not thrown, so one entry without a counterpart does not
  // stop a restore.
  registry_->KeepLiveKey(*context_, Entry{HKEY_LOCAL_MACHINE, "Only\\", 1, "SYSTEM"});
  EXPECT_EQ(Count(trace, "Failed to process excluded key "), 1u);
  EXPECT_EQ(Read(mount + "Only\\Restored", "R"), "restored");
  // A value the live system lacks goes from the restored hive.
  registry_->KeepLiveValue(*context_, Entry{HKEY_LOCAL_MACHINE, "Only\\Restored\\R", 2, "SYSTEM"});
  EXPECT_EQ(Read(mount + "Only\\Restored", "R"), "(none)");
  EXPECT_EQ(Count(trace, "Failed to process excluded value "), 1u);
  // A live key the restored hive lacks cannot take its place.
  EXPECT_NE(
      Thrown([&] {
        registry_->KeepLiveKey(*context_, Entry{HKEY_LOCAL_MACHINE, "LiveOnly\\", 1, "SYSTEM"});
      }).GetOriginalCcode(),
      0u);
  // The hive was mounted by hand, so it is dismounted by hand before the folder is removed.
  registry_->DismountHive(*context_, system.c_str());
}

TEST_F(RegistryRestoreTest, AHiveListedTwiceIsMountedAndReplacedOnce) {
  const std::string system = Restored("SYSTEM", "SYSTEM");
  Restored("SOFTWARE", "SOFTWARE");
  // The same path is listed again behind SOFTWARE, so the duplicate is not next to the first.
  context_->m_restoredHives.push_back(system.c_str());
  // The exclusion list plays no part in this test and is switched off to leave just mounting and
  // replacing.
  context_->m_processKeysNotToRestore = false;
  TraceCapture trace;
  registry_->RestoreHives(*context_);
  EXPECT_EQ(Count(trace, "Not mounting already mounted hive: " + system), 1u);
  EXPECT_EQ(Count(trace, "Mounting hive " + system), 1u);
  EXPECT_EQ(Count(trace, "Dismounting hive " + system), 1u);
  EXPECT_EQ(Count(trace, "Replacing hive SYSTEM "), 1u);
}

TEST_F(RegistryRestoreTest, WithoutARestoredSoftwareHiveNothingIsReplaced) {
  Restored("SYSTEM", "SYSTEM");
  TraceCapture trace;
  // The software step comes before the system step and the replacements, so its failure must leave
  // the live registry as it was: no system step, no replacement traced and an empty list.
  EXPECT_NE(Thrown([&] { registry_->RestoreHives(*context_); }).GetOriginalCcode(), 0u);
  EXPECT_EQ(Count(trace, "Failed to restore software hive "), 1u);
  EXPECT_EQ(Count(trace, "Replacing hive "), 0u);
  EXPECT_EQ(Count(trace, "Restoring system hive"), 0u);
  EXPECT_EQ(ReplaceList(), "");
}

TEST_F(RegistryRestoreTest, TheRestoreIdGoesToTheRestoredCurrentControlSet) {
  const std::string system = Restored("SYSTEM", "SYSTEM");
  Restored("SOFTWARE", "SOFTWARE");
  {
    TQ::YRegistry edit;
    edit.LoadHive(HKEY_LOCAL_MACHINE, "edit", system.c_str());
    // The restored hive itself says which control set is current. It is changed to 2 here, so a
    // restore that assumed ControlSet001 would write the id to the wrong place.
    TQ::YRegistry select(HKEY_LOCAL_MACHINE, "edit\\Select");
    select.SetValueDWORD("Current", 2);
    TQ::YRegistry set;
    // The keys are declared after the mounted hive and so are closed before it. The block ends
    // before RestoreHives, which has to mount the same file.
    set.Create(HKEY_LOCAL_MACHINE, "edit\\ControlSet002\\Control", 0, platform::KEY_ALL_ACCESS);
  }
  context_->m_processKeysNotToRestore = false;
  registry_->RestoreHives(*context_);
  context_.reset();
  const std::string at = Check(system);
  EXPECT_NE(Read(at + "ControlSet002\\Control\\BackupRestore\\SystemStateRestore", "LastRestoreId"),
            "(none)");
  EXPECT_FALSE(Exists(at + "ControlSet001\\Control\\BackupRestore\\SystemStateRestore"));
}

TEST_F(RegistryRestoreTest, WithoutTheSystemStepOnlyTheSoftwareStepAndReplacementsRun) {
  const std::string system = Restored("SYSTEM", "SYSTEM");
  Restored("SOFTWARE", "SOFTWARE");
  // With the system step off, the SYSTEM file is still mounted and replaced, as the two
  // replacements show, but no restore id is written into it.
  context_->m_processSystemHive = false;
  TraceCapture trace;
  registry_->RestoreHives(*context_);
  EXPECT_EQ(Count(trace, "Restoring software hive"), 1u);
  EXPECT_EQ(Count(trace, "Restoring system hive"), 0u);
  EXPECT_EQ(Count(trace, "Replacing hive "), 2u);
  context_.reset();
  const std::string at = Check(system);
  EXPECT_FALSE(Exists(at + "ControlSet001\\Control\\BackupRestore\\SystemStateRestore"));
}

TEST_F(RegistryRestoreTest, FailedReplacementsAreAllTriedAndTheLastThrown) {
  Restored("SYSTEM", "SYSTEM");
  Restored("SOFTWARE", "SOFTWARE");
  Restored("SOFTWARE\\Classes", "EXTRA");
  // An old copy that cannot be deleted fails the first.
  fs::create_directories(Config() / "old_SYSTEM" / "in");
  context_->m_processKeysNotToRestore = false;
  TraceCapture trace;
  const TQ::YError error = Thrown([&] { registry_->RestoreHives(*context_); });
  EXPECT_EQ(Count(trace, "Failed to delete previous restored hive "), 1u);
  // SOFTWARE comes after the failed SYSTEM and is still replaced. EXTRA then fails as well, and
  // its code 64, the one an unknown hive name gives, replaces the first error.
  EXPECT_EQ(Count(trace, "Replacing hive SOFTWARE "), 1u);
  // The second failure: no hive of that name.
  EXPECT_EQ(error.GetOriginalCcode(), 64u);
}

TEST_F(RegistryRestoreTest, AHiveWindowsHasNotLoadedIsMovedOverTheConfigFile) {
  // The content comes from another key because just the file name matters here: COMPONENTS is in
  // the hive table but has no loaded key to replace.
  const std::string components = Restored("SOFTWARE\\Classes", "COMPONENTS");
  fs::create_directories(Config());
  std::ofstream(Config() / "COMPONENTS") << "before";
  TraceCapture trace;
  registry_->ReplaceHive(*context_, components.c_str());
  EXPECT_EQ(Count(trace, "Hive not loaded, renaming to target location"), 1u);
  // The source must be gone, so the file was moved and not copied.
  EXPECT_FALSE(fs::exists(hostFolder_ + "/COMPONENTS"));
  std::ifstream moved(Config() / "COMPONENTS");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(moved), std::istreambuf_iterator<char>()),
            "before");
  // A move that fails leaves the file that was there.
  std::ofstream(Config() / "COMPONENTS", std::ios::trunc) << "before";
  // The first call moved the source away, so the same call now has nothing to move. The existing
  // file must not be deleted before the move is known to work.
  EXPECT_NE(
      Thrown([&] { registry_->ReplaceHive(*context_, components.c_str()); }).GetOriginalCcode(),
      0u);
  std::ifstream kept(Config() / "COMPONENTS");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()),
            "before");
}

TEST_F(RegistryRestoreTest, HivesGoToTheFolderUnlessARenameMovesTheRestore) {
  YFileRestoreManager files;
  auto file = std::make_shared<YFileRestoreContext>(0, &files, context_.get(), nullptr);
  YVamHeader system = Header({"C:\\Windows\\System32\\config\\SYSTEM*"});
  // True means the path in the header was changed to the private folder. A file that is no hive
  // gives false and keeps its path.
  EXPECT_TRUE(registry_->ProcessFileRenameOperations(file, system));
  EXPECT_EQ(system.GetFilePath(0), folder_ + "\\SYSTEM");
  YVamHeader data = Header({"C:\\data\\a.txt*"});
  EXPECT_FALSE(registry_->ProcessFileRenameOperations(file, data));
  EXPECT_EQ(data.GetFilePath(0), "C:\\data\\a.txt");
  EXPECT_EQ(context_->m_restoredHives, std::list<TQ::YString>{TQ::YString(folder_ + "\\SYSTEM")});
  EXPECT_TRUE(context_->m_replaceHives);

  // A restore to another place leaves the live registry alone.
  files.AddPathRedirect("D:\\r");
  YVamHeader moved = Header({"C:\\Windows\\System32\\config\\SOFTWARE*"});
  EXPECT_TRUE(registry_->ProcessFileRenameOperations(file, moved));
  EXPECT_FALSE(context_->m_replaceHives);
  EXPECT_EQ(context_->m_restoredHives.size(), 1u);
}

TEST_F(RegistryRestoreTest, InWinpeTheSystemHiveStaysAndItsPathIsHandedOn) {
  SvcGetGlobal()->GetWinpeUtil().SetWinpeMode();
  // The flag is set in the global data of the process, so it is cleared again before the checks.
  SvcGetGlobalDataEx()->flags |= SVC_INIT_WINPE;
  YFileRestoreManager files;
  auto file = std::make_shared<YFileRestoreContext>(0, &files, context_.get(), nullptr);
  TraceCapture trace;
  YVamHeader system = Header({"E:\\Windows\\System32\\config\\SYSTEM*"});
  // Neither hive is redirected, so both are written straight to their target on E:. The path of
  // the SYSTEM hive alone is passed on through the global object, and the list of hives to replace
  // stays empty.
  EXPECT_FALSE(registry_->ProcessFileRenameOperations(file, system));
  YVamHeader software = Header({"E:\\Windows\\System32\\config\\SOFTWARE*"});
  EXPECT_FALSE(registry_->ProcessFileRenameOperations(file, software));
  SvcGetGlobalDataEx()->flags &= ~uint32_t{SVC_INIT_WINPE};
  EXPECT_EQ(software.GetFilePath(0), "E:\\Windows\\System32\\config\\SOFTWARE");
  EXPECT_TRUE(context_->m_restoredHives.empty());
  EXPECT_EQ(SvcGetGlobal()->GetWinpeUtil().GetRestoredSystemHive(),
            "E:\\Windows\\System32\\config\\SYSTEM");
  EXPECT_EQ(Count(trace, "Adding restored system hive path E:\\Windows\\System32\\config\\SYSTEM"),
            1u);
}
