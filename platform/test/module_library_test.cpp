// System libraries are symbol sets: names without case, ".dll" optional,
// loads counted, absent where machine.ini says so, message tables.
#include "platform/module_library.h"

#include <gtest/gtest.h>

#include "platform/host_error.h"
#include "platform/test/support/temp_machine.h"

namespace {

int Answer() { return 42; }

TEST(SystemLibraries, NamesWithoutCaseOrSuffixReachOneCountedSet) {
  TempMachine machine;
  // Other code in the process may hold kernel32 already, so the counts are compared with this
  // value.
  const uint32_t before = platform::LibraryLoadCount("kernel32.dll");
  HANDLE a = platform::LoadLibrary("KERNEL32.DLL");
  HANDLE b = platform::LoadLibrary("kernel32");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // Both spellings gave the same handle, but each load counts and needs its own FreeLibrary.
  EXPECT_EQ(platform::LibraryLoadCount("Kernel32.dll"), before + 2);
  EXPECT_NE(platform::GetProcAddress(a, "CreateSymbolicLinkW"), nullptr);
  EXPECT_EQ(platform::GetProcAddress(a, "createsymboliclinkw"), nullptr)
      << "entry point names keep their case";
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(platform::FreeLibrary(a));
  EXPECT_TRUE(platform::FreeLibrary(b));
  EXPECT_EQ(platform::LibraryLoadCount("kernel32"), before);
  // The handle is dead only if nobody held the library before. Otherwise one more FreeLibrary
  // would succeed and drop a load that belongs to someone else.
  if (before == 0) {
    EXPECT_FALSE(platform::FreeLibrary(a)) << "no load is dropped twice";
    EXPECT_EQ(platform::GetProcAddress(a, "CreateSymbolicLinkW"), nullptr);
  }
}

TEST(SystemLibraries, MachineIniMakesALibraryOrAnEntryPointAbsent) {
  TempMachine machine;
  // The value "absent" removes a whole library, while a comma-separated list hides just those
  // entry points. Keys match with or without ".dll", and blanks around the names are ignored.
  machine.WriteIni(
      "[libraries]\nsetupapi=absent\nKERNEL32.dll = GetFinalPathNameByHandleW, "
      "CreateSymbolicLinkW\n");
  EXPECT_EQ(platform::LoadLibrary("Setupapi.dll"), nullptr);
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_MOD_NOT_FOUND));
  HANDLE kernel = platform::LoadLibrary("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(platform::GetProcAddress(kernel, "CreateSymbolicLinkW"), nullptr);
  EXPECT_EQ(platform::GetProcAddress(kernel, "GetFinalPathNameByHandleW"), nullptr);
  // An entry point that is not in the list stays available.
  EXPECT_NE(platform::GetProcAddress(kernel, "GetFileInformationByHandleEx"), nullptr);
  platform::FreeLibrary(kernel);
}

TEST(SystemLibraries, ATestLibraryGivesItsExportsAndMessages) {
  TempMachine machine;
  // The set holds a name, the exports and the messages by id. It is registered for the process, so
  // the test has to remove it at the end.
  platform::AddSystemLibrary(
      {"ktmsgs.dll", {{"Answer", reinterpret_cast<void*>(&Answer)}}, {{7, u"Seven.\r\n"}}});
  HANDLE library = platform::LoadLibrary("KtMsgs");
  ASSERT_NE(library, nullptr);
  // The export comes back as an untyped pointer, so this cast must match the signature of Answer.
  auto answer = reinterpret_cast<int (*)()>(platform::GetProcAddress(library, "Answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  std::u16string text;
  EXPECT_EQ(platform::FormatModuleMessage(library, 7, &text), 0u);
  EXPECT_EQ(text, u"Seven.\r\n");
  // The library has a table without id 8; kernel32 below has no table at all, which is a different
  // error.
  EXPECT_EQ(platform::FormatModuleMessage(library, 8, &text), uint32_t(ERROR_MR_MID_NOT_FOUND));
  EXPECT_FALSE(platform::RemoveSystemLibrary("ktmsgs")) << "a loaded library stays";
  HANDLE kernel = platform::LoadLibrary("kernel32");
  EXPECT_EQ(platform::FormatModuleMessage(kernel, 7, &text),
            uint32_t(ERROR_RESOURCE_TYPE_NOT_FOUND));
  platform::FreeLibrary(kernel);
  // This drops the only load of ktmsgs, without which the removal would be refused again.
  platform::FreeLibrary(library);
  EXPECT_TRUE(platform::RemoveSystemLibrary("ktmsgs"));
  EXPECT_EQ(platform::LoadLibrary("ktmsgs"), nullptr);
}

}  // namespace
