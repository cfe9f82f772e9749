/*
 * Runs registry library calls against a temporary machine and checks them by return code, by trace
 * text and by the hive files they leave, which the hivex command line tools read from outside. The
 * fixture enables two privileges and opens SOFTWARE\Kt, the key under which the tests build most
 * of their data. Trace checks compare the whole captured list, so the order of calls and clears
 * between two checks matters. In the hive test a subtree goes out to a file, and that file is then
 * mounted, restored from and finally swapped in for the live hive, each step building on the one
 * before.
 */
#include "sup/winext/win_ext_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/power.h"
#include "platform/privileges.h"
#include "platform/test/support/temp_machine.h"
#include "sup/test/support/shell_output.h"
#include "sup/test/support/trace_capture.h"

namespace {

using platform::KEY_ALL_ACCESS;

// The machine is a member, so it stands before SetUp creates a key in it and outlives the close of
// that key in TearDown.
class Registry : public ::testing::Test {
 protected:
  // Saving a key without SeBackupPrivilege fails with 1314, and one test switches that privilege
  // off without putting it back, so it is enabled anew before each test.
  void SetUp() override {
    platform::AdjustPrivilege("SeBackupPrivilege", true);
    platform::AdjustPrivilege("SeRestorePrivilege", true);
    ASSERT_EQ(SvcExtRegCreateKey(CRITICAL, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt", 0, 0, nullptr, &kt_),
              0u);
  }
  void TearDown() override { SvcExtRegCloseKey(CRITICAL, kt_); }

  // Maps a path on drive C to the host's file system: the file the library calls C:\saved.hiv is
  // Host("saved.hiv").
  std::string Host(const std::string& relative) const { return machine_.c() + "/" + relative; }

  TempMachine machine_;
  HKEY kt_ = nullptr;
};

TEST_F(Registry, FunctionsFollowTheirRules) {
  TraceCapture trace({REG});
  // The list is "a", "bc" and a closing NUL: 2 + 3 + 1 = 6 bytes. The rest of the array is zero.
  char multi[16] = "a\0bc\0";
  // An empty list still counts its closing NUL.
  EXPECT_EQ(SvcExtRegGetMultiStringLength(""), 1u);
  EXPECT_EQ(SvcExtRegGetMultiStringLength(multi), 6u);
  // Adding "d" and its NUL grows the list from 6 to 8 bytes. A size of 8 is refused and 9 is
  // accepted, so the size passed has to exceed the new length.
  EXPECT_EQ(SvcExtRegAppendToMultiString(REG, "d", 8, multi), 85u);
  EXPECT_EQ(trace.Texts(), std::vector<std::string>{"Wrg: Multivalue string too long"});
  EXPECT_EQ(SvcExtRegAppendToMultiString(REG, "d", 9, multi), 0u);
  EXPECT_EQ(std::string(multi, 8), std::string("a\0bc\0d\0\0", 8));
  // The getters below must leave the capture empty, so the text of the refused append is dropped
  // first.
  trace.Clear();

  // Getters: 85 without a trace.
  uint32_t dword = 0;
  char text[256];
  ASSERT_EQ(SvcExtRegSetValueDword(REG, kt_, "Count", 7), 0u);
  ASSERT_EQ(SvcExtRegSetValueMultiString(REG, kt_, "List", multi), 0u);
  // Written through the platform layer to choose the type. The size is in bytes and includes the
  // NUL: 15 characters of 2 bytes, 30 in all.
  char16_t expand[] = u"%SystemRoot%\\x";
  ASSERT_EQ(platform::RegSetValueEx(kt_, u"Path", REG_EXPAND_SZ, reinterpret_cast<uint8_t*>(expand),
                                    sizeof expand),
            0u);
  EXPECT_EQ(SvcExtRegGetValueDword(REG, kt_, "Missing", &dword), 85u);
  // A value of another type answers 85, just like one that does not exist.
  EXPECT_EQ(SvcExtRegGetValueString(REG, kt_, "Count", sizeof text, text), 85u);
  // The text comes back as stored: a getter does not expand %SystemRoot%.
  EXPECT_EQ(SvcExtRegGetValueString(REG, kt_, "Path", sizeof text, text), 0u);
  EXPECT_STREQ(text, "%SystemRoot%\\x");
  uint32_t valueSize = 0;
  char list[16];
  EXPECT_EQ(SvcExtRegGetValueMultiString(REG, kt_, "List", sizeof list, &valueSize, list), 0u);
  EXPECT_EQ(std::string(list, 8), std::string("a\0bc\0d\0\0", 8));
  EXPECT_EQ(valueSize, 8u);
  // The stored list takes 8 bytes, so 7 is one short.
  EXPECT_EQ(SvcExtRegGetValueMultiString(REG, kt_, "List", 7, &valueSize, list), 85u)
      << "a list that does not fit whole is not cut";
  std::string accents;
  // Each character takes two bytes in UTF-8. The 100 characters would fit a size of 150, their 200
  // bytes do not, so the size is shown to count bytes.
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  ASSERT_EQ(SvcExtRegSetValueString(REG, kt_, "Accents", accents.c_str()), 0u);
  EXPECT_EQ(SvcExtRegGetValueString(REG, kt_, "Accents", 150, text), 85u);
  EXPECT_TRUE(trace.Texts().empty());

  // Enumeration past the end and names that fit as characters only.
  HKEY sub = nullptr;
  // Three characters make 6 bytes of UTF-8, 7 with the NUL. A size of 4 holds them only if counted
  // as characters and fails with 234, more data; 7 fits exactly.
  ASSERT_EQ(SvcExtRegCreateKey(REG, kt_, "\xC3\xA9\xC3\xA9\xC3\xA9", 0, 0, nullptr, &sub), 0u);
  SvcExtRegCloseKey(REG, sub);
  EXPECT_EQ(SvcExtRegEnumKey(REG, kt_, 0, 4, text), 85u);
  EXPECT_EQ(trace.Texts(), std::vector<std::string>{"Wrg: Unable to enum key (234)"});
  EXPECT_EQ(SvcExtRegEnumKey(REG, kt_, 0, 7, text), 0u);
  // The key has one subkey, so index 1 is past the end. That answers 64, which lets a loop tell
  // the end from a failure, 85.
  EXPECT_EQ(SvcExtRegEnumKey(REG, kt_, 1, 7, text), 64u);
  // Index 0 is the value set first, not the first by name: Accents would sort before Count.
  EXPECT_EQ(SvcExtRegEnumValue(REG, kt_, 0, sizeof text, text), 0u);
  EXPECT_STREQ(text, "Count");
  trace.Clear();

  // Null names touch nothing; failed reads leave no key open.
  EXPECT_EQ(SvcExtRegGetSubValueDword(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt", nullptr, &dword),
            36u);
  // A null name answers 36, apart from the 85 of a failed lookup, and is not traced.
  EXPECT_EQ(SvcExtRegSetSubValueString(REG, HKEY_LOCAL_MACHINE, nullptr, "x", "y"), 36u);
  EXPECT_TRUE(trace.Texts().empty());
  EXPECT_EQ(SvcExtRegFetchValueString(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt", "Missing", 64, text),
            85u);
  HKEY probe = nullptr;
  ASSERT_EQ(SvcExtRegOpenKey(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt", 0, &probe), 0u);
  SvcExtRegCloseKey(REG, probe);
  // The handle of the failed fetch was closed: a stale one reports itself.
  EXPECT_EQ(SvcExtRegGetSubValueDword(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt", "Count", &dword),
            0u);
  EXPECT_EQ(dword, 7u);

  // Open failures trace the subkey and Windows' error.
  EXPECT_EQ(SvcExtRegOpenKey(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuch", 0, &probe), 85u);
  // The host is tried before the key, so the same absent key now gives 53, network path not found,
  // instead of 2, file not found.
  EXPECT_EQ(SvcExtRegOpenKeyEx(REG, "otherhost", HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuch", 0, &probe),
            85u);
  // The list covers everything since the last clear, so the failed fetch and the successful calls
  // before these two opens traced nothing.
  EXPECT_EQ(trace.Texts(),
            (std::vector<std::string>{"Wrg: Unable to open key SOFTWARE\\NoSuch (2)",
                                      "Wrg: Unable to open key SOFTWARE\\NoSuch (53)"}));
}

TEST_F(Registry, DeleteKeyRemovesTreesAndLeavesWhatItCannotDelete) {
  HKEY key = nullptr;
  // Creating a path also creates its parents: Tree and Tree\A come into being with the first
  // entry.
  for (const char* path : {"Tree\\A\\B", "Tree\\A\\C", "Tree\\D"}) {
    ASSERT_EQ(SvcExtRegCreateKey(REG, kt_, path, 0, 0, nullptr, &key), 0u);
    SvcExtRegCloseKey(REG, key);
  }
  EXPECT_EQ(SvcExtRegDeleteKey(REG, kt_, "Tree"), 0u);
  EXPECT_EQ(SvcExtRegOpenKey(0, kt_, "Tree", 0, &key), 85u);

  for (const char* path : {"Kept\\A\\Locked", "Kept\\A\\Free", "Kept\\Other"}) {
    ASSERT_EQ(SvcExtRegCreateKey(REG, kt_, path, 0, 0, nullptr, &key), 0u);
    SvcExtRegCloseKey(REG, key);
  }
  ASSERT_EQ(SvcExtRegOpenKey(REG, kt_, "Kept\\A\\Locked", 0, &key), 0u);
  platform::KeySecurity locked;
  // Entries are evaluated in order, so the denial of DELETE to Everyone (S-1-1-0) has to come
  // before the full access of the local system account (S-1-5-18) to take effect.
  locked.dacl = {{platform::ACCESS_DENIED_ACE_TYPE, 0, platform::DELETE, "S-1-1-0"},
                 {platform::ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, "S-1-5-18"}};
  std::string descriptor = platform::EncodeSecurity(locked, platform::DACL_SECURITY_INFORMATION);
  ASSERT_EQ(
      platform::RegSetKeySecurity(key, platform::DACL_SECURITY_INFORMATION, descriptor.data()), 0u);
  SvcExtRegCloseKey(REG, key);

  // The call fails as a whole, yet it is not undone: what could be deleted stays deleted.
  EXPECT_EQ(SvcExtRegDeleteKey(REG, kt_, "Kept"), 85u);
  // Locked survives because of its denial, and its two ancestors because they still have a subkey.
  // Reading works, as only DELETE is denied.
  for (const char* kept : {"Kept", "Kept\\A", "Kept\\A\\Locked"}) {
    EXPECT_EQ(SvcExtRegOpenKey(0, kt_, kept, platform::KEY_READ, &key), 0u) << kept;
    SvcExtRegCloseKey(REG, key);
  }
  for (const char* gone : {"Kept\\A\\Free", "Kept\\Other"})
    EXPECT_EQ(SvcExtRegOpenKey(0, kt_, gone, platform::KEY_READ, &key), 85u) << gone;
}

TEST_F(Registry, SavedKeyIsARealHiveOnlyTheAgentReads) {
  // The literal's own NUL closes the list: 9 bytes here, which become the 18 bytes of UTF-16 in
  // the hex(7) row below.
  char multi[] = "one\0two\0";
  uint8_t binary[] = {0, 1, 2, 0xFF};
  // Eight different bytes make the byte order visible: the export starts with the lowest, 88.
  uint64_t qword = 0x1122334455667788ull;
  ASSERT_EQ(SvcExtRegSetValueString(REG, kt_, "Sz", "text"), 0u);
  char16_t expand[] = u"%TEMP%";
  ASSERT_EQ(platform::RegSetValueEx(kt_, u"Expand", REG_EXPAND_SZ,
                                    reinterpret_cast<uint8_t*>(expand), sizeof expand),
            0u);
  ASSERT_EQ(SvcExtRegSetValueDword(REG, kt_, "Dword", 0x12345678), 0u);
  ASSERT_EQ(
      platform::RegSetValueEx(kt_, u"Qword", REG_QWORD, reinterpret_cast<uint8_t*>(&qword), 8), 0u);
  ASSERT_EQ(platform::RegSetValueEx(kt_, u"Binary", REG_BINARY, binary, sizeof binary), 0u);
  ASSERT_EQ(SvcExtRegSetValueMultiString(REG, kt_, "Multi", multi), 0u);

  // The target already exists. Windows' RegSaveKey refuses such a file, so success shows that the
  // library replaces it.
  machine_.MakeFile("C/saved.hiv", "old content");
  ASSERT_EQ(SvcExtRegSaveKey(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt", "C:\\saved.hiv"), 0u);
  struct stat st;
  ASSERT_EQ(stat(Host("saved.hiv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string exported = ShellOutput("hivexregedit --export --unsafe-printable-strings " +
                                     Host("saved.hiv") + " '\\' 2>&1");
  for (const char* line :
       {"\"Sz\"=str(1):\"text\"", "\"Expand\"=str(2):\"%TEMP%\"", "\"Dword\"=dword:12345678",
        "\"Qword\"=hex(b):88,77,66,55,44,33,22,11", "\"Binary\"=hex(3):00,01,02,ff",
        "\"Multi\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00"})
    EXPECT_NE(exported.find(line), std::string::npos) << line << "\n" << exported;

  // Error 1314 is a privilege not held. The call passes REG, but its failure is looked for in a
  // capture set to CRITICAL.
  platform::AdjustPrivilege("SeBackupPrivilege", false);
  TraceCapture trace({CRITICAL});
  EXPECT_EQ(SvcExtRegSaveKey(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt", "C:\\again.hiv"), 85u);
  ASSERT_EQ(trace.Lines().size(), 1u);
  EXPECT_EQ(trace.Lines()[0].text, "Wrg: Unable to save hive SOFTWARE\\Kt to C:\\again.hiv (1314)");
}

TEST_F(Registry, HivesLoadUnloadRestoreAndReplace) {
  // A hive file to work on: a saved subtree.
  HKEY key = nullptr;
  for (const char* path : {"Src\\One", "Src\\Two"}) {
    ASSERT_EQ(SvcExtRegCreateKey(REG, kt_, path, 0, 0, nullptr, &key), 0u);
    SvcExtRegCloseKey(REG, key);
  }
  // Src becomes the root of the file, which is why One is found at \One from here on.
  ASSERT_EQ(SvcExtRegSaveKey(REG, kt_, "Src", "C:\\src.hiv"), 0u);

  ASSERT_EQ(SvcExtRegLoadHive(REG, HKEY_LOCAL_MACHINE, "Mounted", 0, "C:\\src.hiv"), 0u);
  ASSERT_EQ(SvcExtRegSetSubValueString(REG, HKEY_LOCAL_MACHINE, "Mounted\\One", "Note", "kept"),
            0u);
  // Unloading brings the change into the file; hivexget reads it there directly.
  ASSERT_EQ(SvcExtRegUnloadHive(REG, HKEY_LOCAL_MACHINE, "Mounted"), 0u);
  EXPECT_EQ(ShellOutput("hivexget " + Host("src.hiv") + " '\\One' Note"), "kept\n");
  TraceCapture trace({REG});
  EXPECT_EQ(SvcExtRegLoadHive(REG, HKEY_LOCAL_MACHINE, "Missing", 0, "C:\\none.hiv"), 85u);
  EXPECT_EQ(trace.Texts(),
            std::vector<std::string>{"Wrg: Unable to load hive C:\\none.hiv as Missing (2)"});

  // Restore leaves exactly the file's subkeys.
  ASSERT_EQ(SvcExtRegCreateKey(REG, kt_, "Dst\\Stale", 0, 0, nullptr, &key), 0u);
  SvcExtRegCloseKey(REG, key);
  ASSERT_EQ(SvcExtRegOpenKey(REG, kt_, "Dst", 0, &key), 0u);
  ASSERT_EQ(SvcExtRegRestoreKey(REG, key, 0, "C:\\src.hiv", 8), 0u);
  char name[64];
  std::vector<std::string> names;
  // Any answer but 0 ends the loop, including the 64 past the last subkey.
  for (uint32_t i = 0; SvcExtRegEnumKey(REG, key, i, sizeof name, name) == 0; ++i)
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"}));
  SvcExtRegCloseKey(REG, key);

  // Replace: the live SOFTWARE hive takes the file at the next boot.
  std::string software = machine_.root() + "/C/Windows/System32/config/SOFTWARE";
  ASSERT_EQ(
      SvcExtRegReplaceKey(REG, HKEY_LOCAL_MACHINE, "SOFTWARE", "C:\\src.hiv", "C:\\software.old"),
      0u);
  // The call above only prepares the swap; this boot carries it out.
  platform::BootMachine();
  EXPECT_EQ(ShellOutput("hivexget " + software + " '\\One' Note"), "kept\n");
  // Note was written to the mounted file, not to the live Src\One, so the old hive lacks it:
  // hivexget fails and echo prints its status, 1.
  EXPECT_EQ(ShellOutput("hivexget " + Host("software.old") +
                        " '\\Kt\\Src\\One' Note 2>/dev/null; echo $?"),
            "1\n")
      << "the old hive is kept under the backup name";
  // The key itself is in the backup, so the failure above comes from the absent value and not from
  // an absent key.
  EXPECT_NE(ShellOutput("hivexregedit --export " + Host("software.old") + " '\\Kt'")
                .find("[\\Kt\\Src\\One]"),
            std::string::npos);
  HKEY one = nullptr;
  EXPECT_EQ(SvcExtRegOpenKey(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\One", 0, &one), 0u);
  SvcExtRegCloseKey(REG, one);
}

TEST_F(Registry, ValuesReachTheMachineHiveAndEveryoneMayWriteAnOpenedKey) {
  // No earlier step creates the Agent key: setting the value does.
  ASSERT_EQ(
      SvcExtRegSetSubValueString(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Agent", "Version", "1.2"),
      0u);
  ASSERT_EQ(SvcExtRegEnableEveryoneAccess(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Agent"), 0u);
  // A restart: the store is written, forgotten and read again.
  platform::RegistryBoot();
  std::string software = machine_.root() + "/C/Windows/System32/config/SOFTWARE";
  EXPECT_EQ(ShellOutput("hivexget " + software + " '\\Kt\\Agent' Version"), "1.2\n");
  char text[16];
  EXPECT_EQ(SvcExtRegGetSubValueString(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Agent", "Version",
                                       sizeof text, text),
            0u);
  EXPECT_STREQ(text, "1.2");

  HKEY key = nullptr;
  ASSERT_EQ(
      SvcExtRegOpenKey(REG, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Agent", platform::KEY_READ, &key),
      0u);
  uint8_t descriptor[512];
  // Goes in as the room in the buffer and comes back as the length that the decoder needs.
  uint32_t size = sizeof descriptor;
  ASSERT_EQ(
      platform::RegGetKeySecurity(key, platform::DACL_SECURITY_INFORMATION, descriptor, &size), 0u);
  SvcExtRegCloseKey(REG, key);
  platform::KeySecurity security;
  bool hasOwner, hasDacl;
  ASSERT_TRUE(platform::DecodeSecurity(descriptor, size, &security, &hasOwner, &hasDacl));
  ASSERT_TRUE(hasDacl);
  std::vector<std::pair<std::string, uint32_t>> aces;
  for (const auto& ace : security.dacl) {
    EXPECT_EQ(ace.type, platform::ACCESS_ALLOWED_ACE_TYPE);
    aces.emplace_back(ace.sid, ace.mask);
  }
  // The order counts. Local system and administrators (S-1-5-32-544) get full access, 0xF003F.
  // Everyone gets read and write, 0x20019 | 0x20006 = 0x2001F, without the right to delete the key
  // or change its security.
  EXPECT_EQ(aces, (std::vector<std::pair<std::string, uint32_t>>{
                      {"S-1-5-18", 0xF003F}, {"S-1-5-32-544", 0xF003F}, {"S-1-1-0", 0x2001F}}));
}

}  // namespace
