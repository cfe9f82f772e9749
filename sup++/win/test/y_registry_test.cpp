/*
 * Takes one key through the basic YRegistry calls: values of several types are written by one
 * object and read back by another, then come the failures, the enumeration and the calls on a
 * closed object. The order matters, since later steps use the keys and values made earlier, and
 * fresh is closed only near the end. The failures sit in a table that gives the original code, the
 * kind of error and its level, so a change in any of the three shows up.
 */
#include "sup++/win/y_registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/test/support/temp_machine.h"
#include "support/thrown.h"

namespace {

using TQ::YError;
using TQ::YRegistry;

TEST(YRegistry, KeysValuesAndEnumerationFollowTheirRules) {
  TempMachine machine;
  YRegistry key;
  key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Class", 0, platform::KEY_ALL_ACCESS);
  key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Class", 0, platform::KEY_ALL_ACCESS);  // exists

  std::vector<unsigned char> big(5000);
  // The bytes count from 0 to 255 and start over, so byte 256 is 0 again. Zeros inside the data
  // would expose any handling that stops at a terminator.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i);
  key.SetValueBinary("Big", big);
  key.SetValueBinary("Empty", {});
  // Two UTF-8 bytes for one letter. The escape ends by itself before "llo", as l is no hex digit.
  key.SetValueString("Text", "h\xC3\xA9llo");
  // Stores a string value of zero bytes, without even a terminator; the failure table below
  // expects GetValueString to refuse it.
  key.SetValue("EmptyText", REG_SZ, nullptr, 0);
  char16_t expand[] = u"%windir%\\x";
  // The size counts the terminator: 11 units of two bytes, 22 in all. The text must come back with
  // %windir% still in it.
  key.SetValue("Expand", REG_EXPAND_SZ, expand, sizeof expand);
  key.SetValueDWORD("Dword", 0xDEADBEEF);
  key.SetValueQWORD("Qword", 0x0102030405060708ull);
  // SetValue stores the two bytes as they are, even under a four-byte type. The mismatch is caught
  // on reading, by GetValueDWORD.
  key.SetValue("Short", REG_DWORD, "ab", 2);
  TQ::YRegistryMultiString list;
  list += "a";
  list += "bc";
  key.SetValueMultiString("List", list);

  // A second object, so the values come from the registry and not from anything the writer still
  // holds.
  YRegistry fresh(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Class");
  std::vector<unsigned char> read;
  fresh.GetValueBinary("Big", read);
  EXPECT_EQ(read, big);
  EXPECT_EQ(fresh.GetValueBuffer().Size(), 5000u);
  fresh.GetValueBinary("Empty", read);
  EXPECT_TRUE(read.empty());
  // The buffer follows the latest read: after 5000 bytes an empty value brings its size down to 0.
  EXPECT_EQ(fresh.GetValueBuffer().Size(), 0u);
  EXPECT_EQ(fresh.GetValueString("Text"), TQ::YString("h\xC3\xA9llo"));
  EXPECT_EQ(fresh.GetValueString("Expand"), TQ::YString("%windir%\\x"));
  EXPECT_EQ(fresh.GetValueDWORD("Dword"), 0xDEADBEEFu);
  EXPECT_EQ(fresh.GetValueQWORD("Qword"), 0x0102030405060708ull);
  TQ::YRegistryMultiString back;
  fresh.GetValueMultiString("List", back);
  EXPECT_TRUE(back == list);

  struct Failure {
    const char* what;
    std::function<void()> call;
    uint32_t code;
    uint32_t kind;
    uint32_t level;
  };
  // Failures found by YRegistry itself carry 36 and the status kind, while 2 and 87 carry the
  // Win32 kind. The level differs by case: the wrong type gives SOFTBUS for a dword but SUP_EXC
  // for a string.
  const Failure failures[] = {
      {"dword of a string", [&] { fresh.GetValueDWORD("Text"); }, 36, TQ::YERROR_KIND_STATUS,
       SOFTBUS},
      {"string of a dword", [&] { fresh.GetValueString("Dword"); }, 36, TQ::YERROR_KIND_STATUS,
       SUP_EXC},
      {"empty string", [&] { fresh.GetValueString("EmptyText"); }, 36, TQ::YERROR_KIND_STATUS,
       CRITICAL},
      {"short dword", [&] { fresh.GetValueDWORD("Short"); }, 36, TQ::YERROR_KIND_STATUS, CRITICAL},
      {"missing value", [&] { fresh.LoadKeyData("Missing"); }, 2, TQ::YERROR_KIND_WIN32, SUP_EXC},
      {"delete missing", [&] { fresh.DeleteValue("Missing"); }, 2, TQ::YERROR_KIND_WIN32, REG},
      {"kernel path of a child key",
       [&] {
         YRegistry child;
         // An empty name opens the same key once more, but from a handle instead of a predefined
         // root, and GetKernelPath refuses such an object.
         child.Open(fresh.GetOpenKeyHandle(), "", 0, platform::KEY_READ);
         child.GetKernelPath();
       },
       36, TQ::YERROR_KIND_STATUS, REG},
      {"missing key", [&] { YRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuch"); }, 2,
       TQ::YERROR_KIND_WIN32, SUP_EXC},
      // Bad UTF-8 must not open the root key or the default value.
      {"key path not UTF-8", [&] { YRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\xFF"); }, 87,
       TQ::YERROR_KIND_WIN32, REG},
      {"value name not UTF-8", [&] { fresh.SetValueDWORD("\xC3", 1); }, 87,
       TQ::YERROR_KIND_WIN32, REG},
      {"value text not UTF-8", [&] { fresh.SetValueString("Text", "\xE2\x82"); }, 87,
       TQ::YERROR_KIND_WIN32, REG},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    YError error = Thrown(f.call);
    EXPECT_EQ(error.GetOriginalCcode(), f.code);
    EXPECT_EQ(error.GetType(), f.kind);
    EXPECT_EQ(error.GetMessageMask(), f.level);
  }

  // Values and subkeys walk with their own indexes.
  YRegistry parent(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt");
  parent.SetValueDWORD("V1", 1);
  parent.SetValueDWORD("V2", 2);
  EXPECT_TRUE(parent.EnumKey());
  EXPECT_EQ(parent.GetCurrentSubkeyName(), TQ::YString("Class"));
  // Comes between two EnumKey calls on purpose: a shared index would skip V1 here.
  EXPECT_TRUE(parent.EnumValue());
  EXPECT_EQ(parent.GetCurrentValueName(), TQ::YString("V1"));
  EXPECT_EQ(parent.GetValueType(), static_cast<uint32_t>(REG_DWORD));
  EXPECT_FALSE(parent.EnumKey());
  // Asking again past the end still gives false; the walk starts over only after ResetEnum.
  EXPECT_FALSE(parent.EnumKey());
  EXPECT_TRUE(parent.EnumValue());
  EXPECT_EQ(parent.GetCurrentValueName(), TQ::YString("V2"));
  EXPECT_FALSE(parent.EnumValue());
  parent.ResetEnum();
  EXPECT_TRUE(parent.EnumKey());

  TQ::YRegistryMultiString none;
  none.SetRawValue(0, nullptr);
  parent.SetValueMultiString("None", none);  // used length 2: written as the empty list

  YRegistry setup(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup");
  // The kernel path comes without a leading "\Registry\". This key is not created by the test but
  // is already on the machine.
  EXPECT_EQ(setup.GetKernelPath(), TQ::YString("MACHINE\\SYSTEM\\Setup"));
  EXPECT_EQ(setup.GetValueString("SystemPartition"), TQ::YString("\\Device\\HarddiskVolume1"));
  // There is no check on it: the constructor throws if the key cannot be opened.
  YRegistry current(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services");
  EXPECT_EQ(YRegistry::StringFromHKEY(HKEY_USERS), TQ::YString("HKEY_USERS"));
  // A root without a known name is shown as a number. The 32-bit value 80000004 is sign-extended
  // to 64 bits, hence the leading FFFFFFFF.
  EXPECT_EQ(YRegistry::StringFromHKEY(HKEY_PERFORMANCE_DATA),
            TQ::YString("Unknown HKEY Value: FFFFFFFF80000004"));

  // A closed object's value calls fail with an invalid handle.
  fresh.Close();
  const std::function<void()> closed[] = {
      [&] { fresh.GetValueDWORD("Dword"); }, [&] { fresh.SetValueDWORD("Dword", 1); },
      [&] { fresh.DeleteValue("Dword"); }, [&] { fresh.EnumValue(); }, [&] { fresh.EnumKey(); }};
  for (const auto& call : closed) EXPECT_EQ(Thrown(call).GetOriginalCcode(), 6u);
  // These two report the library's own 36 on a closed object, unlike the value calls above with 6.
  EXPECT_EQ(Thrown([&] { fresh.Flush(); }).GetOriginalCcode(), 36u);
  EXPECT_EQ(Thrown([&] { fresh.GetOpenKeyHandle(); }).GetOriginalCcode(), 36u);
}

}  // namespace
