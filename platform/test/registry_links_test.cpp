// Volatile keys, link keys, the native key functions, tree deletion and
// key security by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_security.h"
#include "platform/module_library.h"
#include "platform/privileges.h"
#include "platform/registry.h"
#include "platform/registry_native.h"
#include "platform/test/support/temp_machine.h"
#include "platform/token.h"
#include "sup/test/support/shell_output.h"

namespace {

using platform::KEY_ALL_ACCESS;

// Follows machine_.root() to give the hive file's path on the host.
const char kSoftware[] = "/C/Windows/System32/config/SOFTWARE";

// Fixture whose open_ list owns every handle that Create and Open return. As a member, machine_
// outlives TearDown, so the keys are closed while the machine still exists.
class RegistryLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AdjustPrivilege("SeBackupPrivilege", true);
    platform::AdjustPrivilege("SeRestorePrivilege", true);
  }
  void TearDown() override {
    for (HKEY key : open_) platform::RegCloseKey(key);
    // Switched off again so that a later test does not start with them enabled.
    platform::AdjustPrivilege("SeBackupPrivilege", false);
    platform::AdjustPrivilege("SeRestorePrivilege", false);
  }

  // The handle goes into open_ even when the caller also receives it through key, so tests must
  // not close it themselves unless they also take it off the list. On failure key is set to null.
  uint32_t Create(const char16_t* path, uint32_t options, HKEY* key = nullptr) {
    HKEY made = nullptr;
    uint32_t error =
        platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, options, KEY_ALL_ACCESS, &made, nullptr);
    if (made) open_.push_back(made);
    if (key) *key = made;
    return error;
  }
  uint32_t Open(const char16_t* path, uint32_t options, HKEY* key = nullptr) {
    HKEY opened = nullptr;
    uint32_t error =
        platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, options, KEY_ALL_ACCESS, &opened);
    if (opened) open_.push_back(opened);
    if (key) *key = opened;
    return error;
  }
  // Makes a link key lead to target, a full path from the registry root. The length is in bytes,
  // two for each UTF-16 unit, and leaves out the terminating null. A failed ASSERT here ends only
  // this helper, not the calling test.
  static void Point(HKEY link, const std::u16string& target) {
    ASSERT_EQ(platform::RegSetValueEx(link, u"SymbolicLinkValue", REG_LINK,
                                      reinterpret_cast<const uint8_t*>(target.data()),
                                      static_cast<uint32_t>(target.size() * 2)),
              0u);
  }
  // Returns the exit status of hivexget as text: "0" when the key is in the hive file, "1" when it
  // is not. It looks at the file on disk, so changes held only in memory do not show.
  std::string Hivexget(const std::string& key) const {
    return ShellOutput("hivexget " + machine_.root() + kSoftware + " '" + key +
                       "' >/dev/null 2>&1; printf '%s' $?");
  }

  TempMachine machine_;
  std::vector<HKEY> open_;
};

TEST_F(RegistryLinks, VolatileKeysStayInMemory) {
  ASSERT_EQ(Create(u"SOFTWARE\\Kt\\Lasting", 0), 0u);
  HKEY fleeting = nullptr;
  ASSERT_EQ(Create(u"SOFTWARE\\Kt\\Fleeting", REG_OPTION_VOLATILE, &fleeting), 0u);
  ASSERT_EQ(Create(u"SOFTWARE\\Kt\\Fleeting\\Below", REG_OPTION_VOLATILE), 0u);
  // A lasting key below a volatile one would lose its parent at the next boot, so creating it is
  // refused.
  EXPECT_EQ(Create(u"SOFTWARE\\Kt\\Fleeting\\Lasting", 0), uint32_t(ERROR_CHILD_MUST_BE_VOLATILE));
  // Flushing through the volatile key's handle still writes the hive it belongs to, which is how
  // Lasting gets into the file.
  ASSERT_EQ(platform::RegFlushKey(fleeting), 0u);
  EXPECT_EQ(Hivexget("\\Kt\\Lasting"), "0");
  EXPECT_EQ(Hivexget("\\Kt\\Fleeting"), "1");
  // Absent from the file, yet still there in memory.
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Fleeting\\Below", 0), 0u);

  // A boot reads the hives again: the volatile keys are gone.
  for (HKEY key : open_) platform::RegCloseKey(key);
  // Emptied because these handles are closed already; TearDown would otherwise close them a second
  // time.
  open_.clear();
  platform::RegistryBoot();
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Lasting", 0), 0u);
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Fleeting", 0), uint32_t(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryLinks, LinksLeadToTheirTargetsUntilOpenedAsLinks) {
  HKEY target = nullptr, link = nullptr;
  ASSERT_EQ(Create(u"SOFTWARE\\Kt\\Target", 0, &target), 0u);
  ASSERT_EQ(platform::RegSetValueEx(target, u"Here", REG_DWORD,
                                    reinterpret_cast<const uint8_t*>("\1\0\0\0"), 4),
            0u);
  ASSERT_EQ(Create(u"SOFTWARE\\Kt\\Link", REG_OPTION_CREATE_LINK, &link), 0u);
  Point(link, u"\\REGISTRY\\Machine\\SOFTWARE\\Kt\\Target");
  // Creating a link needs a free name. An existing link is not followed here, and an ordinary key
  // is not turned into a link.
  EXPECT_EQ(Create(u"SOFTWARE\\Kt\\Link", REG_OPTION_CREATE_LINK), uint32_t(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Create(u"SOFTWARE\\Kt\\Target", REG_OPTION_CREATE_LINK),
            uint32_t(ERROR_ALREADY_EXISTS));

  // Through the link: the target's values, and keys made there.
  HKEY through = nullptr;
  ASSERT_EQ(Open(u"SOFTWARE\\Kt\\Link", 0, &through), 0u);
  uint32_t size = 0;
  EXPECT_EQ(platform::RegQueryValueEx(through, u"Here", nullptr, nullptr, &size), 0u);
  ASSERT_EQ(Create(u"SOFTWARE\\Kt\\Link\\Made", 0), 0u);
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Target\\Made", 0), 0u);
  // As a link: its own value, and its deletion leaves the target.
  HKEY itself = nullptr;
  // REG_OPTION_OPEN_LINK stops at the link key itself. The value Here, found through the link
  // above, is therefore missing from this handle, and deleting by it removes the link alone.
  ASSERT_EQ(Open(u"SOFTWARE\\Kt\\Link", REG_OPTION_OPEN_LINK, &itself), 0u);
  uint32_t type = 0;
  EXPECT_EQ(platform::RegQueryValueEx(itself, u"SymbolicLinkValue", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, uint32_t(REG_LINK));
  EXPECT_EQ(platform::RegQueryValueEx(itself, u"Here", nullptr, nullptr, &size),
            uint32_t(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform::NtDeleteKey(itself), 0);
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Link", 0), uint32_t(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Target\\Made", 0), 0u);

  // Links that lead nowhere or round in a circle.
  HKEY nowhere = nullptr, loop = nullptr;
  // A link can be made and pointed at a key that does not exist; the failure comes only when an
  // open follows it.
  ASSERT_EQ(Create(u"SOFTWARE\\Kt\\Nowhere", REG_OPTION_CREATE_LINK, &nowhere), 0u);
  Point(nowhere, u"\\Registry\\Machine\\SOFTWARE\\Kt\\Missing");
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Nowhere", 0), uint32_t(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(Create(u"SOFTWARE\\Kt\\Loop", REG_OPTION_CREATE_LINK, &loop), 0u);
  // This link names itself, so following it never reaches a real key. The open has to give up with
  // an error of its own, while opening it as a link still works because nothing is followed.
  Point(loop, u"\\Registry\\Machine\\SOFTWARE\\Kt\\Loop");
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Loop", 0), uint32_t(ERROR_CANT_RESOLVE_FILENAME));
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Loop", REG_OPTION_OPEN_LINK), 0u);
}

TEST_F(RegistryLinks, NativeFunctionsNameKeysFromTheRegistryRoot) {
  HANDLE ntdll = platform::LoadLibrary("ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  for (const char* name :
       {"NtCreateKey", "NtSetValueKey", "NtDeleteKey", "NtClose", "RtlInitUnicodeString"})
    EXPECT_NE(platform::GetProcAddress(ntdll, name), nullptr) << name;
  platform::FreeLibrary(ntdll);

  struct Row {
    const char16_t* name;
    uint32_t options;
    uint32_t status;
  };
  // The first row creates the key and the second opens it again under another case. The third
  // finds the name taken, so no link can be made. Machinery begins with the letters of Machine but
  // is refused, so that part of the path has to match whole. The last row asks for a new key
  // directly below the machine root, which is denied.
  const Row rows[] = {
      {u"\\Registry\\Machine\\SOFTWARE\\Kt\\Native", 0, 0},
      {u"\\REGISTRY\\MACHINE\\software\\kt\\native", 0, 0},
      {u"\\Registry\\Machine\\SOFTWARE\\Kt\\Native", REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK,
       platform::STATUS_OBJECT_NAME_COLLISION},
      {u"\\Registry\\Machinery\\SOFTWARE", 0, platform::STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\Device\\Harddisk0", 0, platform::STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\Registry\\Machine\\Absent", 0, platform::STATUS_ACCESS_DENIED},
  };
  for (const Row& row : rows) {
    platform::NativeCountedString name;
    platform::RtlInitUnicodeString(&name, row.name);
    // The null after the size is the root directory, so the name has to be a full path from the
    // registry root.
    platform::NativeObjectAttributes attributes{
        sizeof attributes, nullptr, &name, platform::OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    HANDLE key = nullptr;
    uint32_t disposition = 0;
    // Status codes are signed and failures are negative; the cast lets them be compared with the
    // unsigned values in the table.
    EXPECT_EQ(uint32_t(platform::NtCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr,
                                             row.options, &disposition)),
              row.status);
    // key stays null in the rows that fail, so only the two successful ones set a value and close
    // their handle.
    if (key) {
      platform::NativeCountedString value;
      platform::RtlInitUnicodeString(&value, u"Set");
      uint32_t one = 1;
      EXPECT_EQ(platform::NtSetValueKey(key, &value, 0, REG_DWORD, &one, 4), 0);
      EXPECT_EQ(platform::NtClose(key), 0);
    }
  }
  // The key made under \Registry\Machine is found below HKEY_LOCAL_MACHINE: both names lead to the
  // same tree.
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Native", 0), 0u);
  EXPECT_EQ(uint32_t(platform::NtClose(reinterpret_cast<HANDLE>(0x1234))),
            uint32_t(platform::STATUS_INVALID_HANDLE));
}

TEST_F(RegistryLinks, TreesGoWholeOrNotAtAll) {
  ASSERT_EQ(Create(u"SOFTWARE\\Kt\\Tree\\A\\B", 0), 0u);
  HKEY a = nullptr;
  ASSERT_EQ(Create(u"SOFTWARE\\Kt\\Tree\\C", 0, &a), 0u);
  ASSERT_EQ(
      platform::RegSetValueEx(a, u"V", REG_DWORD, reinterpret_cast<const uint8_t*>("\1\0\0\0"), 4),
      0u);
  // A key denying deletion keeps the whole tree.
  platform::KeySecurity locked;
  // Entries are tried in order, so the denial has to stand before the grant: KEY_ALL_ACCESS
  // includes DELETE and would allow the deletion if it came first.
  locked.owner = platform::AccountSid();
  locked.dacl = {{platform::ACCESS_DENIED_ACE_TYPE, 0, platform::DELETE, platform::AccountSid()},
                 {platform::ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, platform::AccountSid()}};
  HKEY b = nullptr;
  ASSERT_EQ(Open(u"SOFTWARE\\Kt\\Tree\\A\\B", 0, &b), 0u);
  const std::string descriptor =
      platform::EncodeSecurity(locked, platform::DACL_SECURITY_INFORMATION);
  ASSERT_EQ(platform::RegSetKeySecurity(b, platform::DACL_SECURITY_INFORMATION, descriptor.data()),
            0u);
  // The locked key B lies two levels down, while its neighbour C may be deleted. That C is still
  // there afterwards shows that the refusal came before anything was removed.
  EXPECT_EQ(platform::RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kt\\Tree"),
            uint32_t(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Tree\\C", 0), 0u);

  // Opened again by name, the list is the caller's.
  const std::string open = platform::EncodeAcl(
      {{platform::ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, platform::AccountSid()}});
  // The new list holds no denial, which is what lets the deletions below succeed. Here the root is
  // part of the name, MACHINE, instead of a handle; a name with an unknown root is an invalid
  // parameter.
  EXPECT_EQ(platform::SetNamedSecurityInfoW(
                u"MACHINE\\SOFTWARE\\Kt\\Tree\\A\\B", platform::SE_REGISTRY_KEY,
                platform::DACL_SECURITY_INFORMATION, nullptr, nullptr, open.data(), nullptr),
            0u);
  EXPECT_EQ(platform::SetNamedSecurityInfoW(u"NOWHERE\\SOFTWARE", platform::SE_REGISTRY_KEY,
                                            platform::DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            open.data(), nullptr),
            uint32_t(ERROR_INVALID_PARAMETER));
  // The key's own content only, then the key with its tree.
  HKEY tree = nullptr;
  ASSERT_EQ(Open(u"SOFTWARE\\Kt\\Tree", 0, &tree), 0u);
  // With a null subkey the handle's own key is emptied but kept.
  EXPECT_EQ(platform::RegDeleteTree(tree, nullptr), 0u);
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Tree", 0), 0u);
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Tree\\A", 0), uint32_t(ERROR_FILE_NOT_FOUND));
  // Gives the emptied key a tree again, so that the next call has levels below it to delete along
  // with the key.
  ASSERT_EQ(Create(u"SOFTWARE\\Kt\\Tree\\D\\E", 0), 0u);
  EXPECT_EQ(platform::RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kt\\Tree"), 0u);
  EXPECT_EQ(Open(u"SOFTWARE\\Kt\\Tree", 0), uint32_t(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform::RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE"), uint32_t(ERROR_ACCESS_DENIED))
      << "hive roots stay";
}

}  // namespace
