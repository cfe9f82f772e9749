// Optional entry points: resolved where the library and the entry exist,
// null everywhere else, released again.
#include "sup/winext/win_ext_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Runs a small table through import and then twice through unimport. A row with a library name
// loads that library, and the entry rows after it are resolved there until the next library row,
// so the order of rows matters.
TEST(ImportTable, ResolvesWhatExistsAndLeavesTheRestNull) {
  void* getpidEntry = reinterpret_cast<void*>(1);
  void* missingEntry = reinterpret_cast<void*>(1);
  // A failed lookup writes null over its slot, but rows behind a library that failed to load are
  // passed over, so this slot must keep its 2.
  void* afterMissingLibrary = reinterpret_cast<void*>(2);
  void* untouched = nullptr;
  _tagSYSEXTIMPORT table[] = {
      {nullptr, "getpid", &untouched, SvcExtModuleNone()},  // before any library row
      {u"libc.so.6", nullptr, nullptr, SvcExtModuleNone()},
      {nullptr, "getpid", &getpidEntry, SvcExtModuleNone()},
      {nullptr, "kt_no_such_entry_point", &missingEntry, SvcExtModuleNone()},
      {u"kt-no-such-library.dll", nullptr, nullptr, SvcExtModuleNone()},
      {nullptr, "getpid", &afterMissingLibrary, SvcExtModuleNone()},
  };
  const uint32_t rows = sizeof table / sizeof table[0];
  ASSERT_EQ(SvcExtImportTable(table, rows), 0u);
  EXPECT_EQ(untouched, nullptr);
  ASSERT_NE(getpidEntry, nullptr);
  // Calling through the pointer proves it is the real function, not just some non-null value.
  EXPECT_EQ(reinterpret_cast<pid_t (*)()>(getpidEntry)(), getpid());
  EXPECT_EQ(missingEntry, nullptr);
  EXPECT_NE(table[1].module, nullptr);
  EXPECT_NE(table[1].module, SvcExtModuleNone());
  EXPECT_EQ(table[4].module, nullptr) << "a library that cannot be loaded leaves a null module";
  EXPECT_EQ(afterMissingLibrary, reinterpret_cast<void*>(2));

  ASSERT_EQ(SvcExtUnimportTable(table, rows), 0u);
  EXPECT_EQ(table[1].module, SvcExtModuleNone());
  EXPECT_EQ(table[4].module, SvcExtModuleNone());
  EXPECT_EQ(getpidEntry, nullptr);
  // Released once more: nothing is freed twice.
  EXPECT_EQ(SvcExtUnimportTable(table, rows), 0u);
}

}  // namespace
