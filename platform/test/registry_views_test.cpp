// The registry's 32-bit view: KEY_WOW64_32KEY leads a key below
// HKLM\SOFTWARE to SOFTWARE\Wow6432Node, from the root or from a handle of
// SOFTWARE itself; other keys and opens without the flag keep the native
// key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/test/support/temp_machine.h"

namespace {

using platform::KEY_ALL_ACCESS;
using platform::KEY_WOW64_32KEY;

class RegistryViews : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HKEY key : open_) platform::RegCloseKey(key);
  }
  HKEY Keep(HKEY key) {
    if (key) open_.push_back(key);
    return key;
  }
  // Creates the key natively with a value naming where it is.
  void Make(const char16_t* path, const std::u16string& where) {
    HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key, nullptr),
              0u);
    Keep(key);
    ASSERT_EQ(platform::RegSetValueEx(key, u"Where", REG_SZ,
                                      reinterpret_cast<const uint8_t*>(where.c_str()),
                                      uint32_t((where.size() + 1) * 2)),
              0u);
  }
  // The "Where" value of the key opened below base; the error when none.
  std::string Where(HKEY base, const char16_t* path, uint32_t access) {
    HKEY key = nullptr;
    const uint32_t error = platform::RegOpenKeyEx(base, path, 0, access, &key);
    if (error) return "error " + std::to_string(error);
    Keep(key);
    char16_t data[64] = {};
    uint32_t size = sizeof data, type = 0;
    if (platform::RegQueryValueEx(key, u"Where", &type, reinterpret_cast<uint8_t*>(data), &size))
      return "no value";
    std::string text;
    for (const char16_t* c = data; *c; ++c) text += char(*c);
    return text;
  }

  TempMachine machine_;
  std::vector<HKEY> open_;
};

TEST_F(RegistryViews, The32BitFlagLeadsSoftwareKeysBelowWow6432Node) {
  Make(u"SOFTWARE\\Vendor\\App", u"native");
  Make(u"SOFTWARE\\Wow6432Node\\Vendor\\App", u"32-bit");
  Make(u"SYSTEM\\Vendor\\App", u"system");
  HKEY software = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_ALL_ACCESS, &software),
            0u);
  Keep(software);
  const uint32_t wow = KEY_ALL_ACCESS | KEY_WOW64_32KEY;
  const struct {
    HKEY base;
    const char16_t* path;
    uint32_t access;
    const char* expected;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", KEY_ALL_ACCESS, "native"},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", wow, "32-bit"},
      {HKEY_LOCAL_MACHINE, u"\\software\\\\Vendor\\App", wow, "32-bit"},
      {software, u"Vendor\\App", wow, "32-bit"},
      {software, u"Vendor\\App", KEY_ALL_ACCESS, "native"},
      // Already in the 32-bit view, and keys outside SOFTWARE.
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Vendor\\App", wow, "32-bit"},
      {software, u"wow6432node\\Vendor\\App", wow, "32-bit"},
      {HKEY_LOCAL_MACHINE, u"SYSTEM\\Vendor\\App", wow, "system"},
  };
  for (const auto& row : cases)
    EXPECT_EQ(Where(row.base, row.path, row.access), row.expected)
        << std::string(row.path, row.path + std::char_traits<char16_t>::length(row.path));

  // A key only the native view has is missing in the 32-bit one; a create
  // with the flag makes it there.
  Make(u"SOFTWARE\\Vendor\\Native", u"native");
  EXPECT_EQ(Where(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\Native", wow), "error 2");
  HKEY made = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\New", 0, wow, &made,
                                     nullptr),
            0u);
  Keep(made);
  HKEY found = nullptr;
  EXPECT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Vendor\\New", 0,
                                   KEY_ALL_ACCESS, &found),
            0u);
  Keep(found);
  EXPECT_EQ(Where(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\New", KEY_ALL_ACCESS), "error 2");
}

}  // namespace
