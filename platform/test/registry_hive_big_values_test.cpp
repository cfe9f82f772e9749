// Values longer than one hive cell reach the hive file in the big-data
// form, which libhivex and its tools read back whole.
#include "platform/registry_hive_big_values.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "platform/registry_hive_file.h"
#include "platform/registry_tree.h"
#include "platform/test/support/temp_machine.h"
#include "sup/test/support/shell_output.h"

namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST(HiveBigValues, LongValuesGoWholeThroughTheFileBesideShortOnes) {
  TempMachine machine;
  const std::string hive = machine.root() + "/BIG";
  platform::RegKey root;
  root.name = u"ROOT";
  auto key = platform::AddChild(&root, u"Key");
  // Just over one cell, several segments, and more than libhivex writes in one cell.
  const size_t sizes[] = {platform::kLargestCellValue + 1, 3 * platform::kLargestCellValue + 5,
                          1040000};
  for (size_t size : sizes)
    platform::PutValue(key.get(), u"v" + std::u16string(1, char16_t(u'0' + size % 10)), REG_BINARY,
                       Pattern(size));
  platform::PutValue(key.get(), u"short", REG_BINARY, "abcdef");
  const std::string text(20000, 'w');
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  platform::PutValue(key.get(), u"text", REG_SZ, wide + std::string(2, '\0'));
  ASSERT_EQ(platform::WriteHiveFile(hive, root, false), 0u);

  platform::RegKey back;
  ASSERT_EQ(platform::ReadHiveFile(hive, &back), 0u);
  auto read = platform::FindChild(back, u"Key");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->values.size(), key->values.size());
  for (size_t i = 0; i < key->values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(read->values[i].data == key->values[i].data);
  }
  EXPECT_EQ(ShellOutput("hivexget '" + hive + "' '\\Key' text"), text + "\n");
}

}  // namespace
