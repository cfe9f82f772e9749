// The default filter of each view type.
#include <gtest/gtest.h>

#include <cstring>

#include "dtb/client/view.h"

namespace {

TEST(ViewFilterTest, DefaultsByViewType) {
  struct Case {
    uint32_t type, flags, number;
  } cases[] = {
      {0, 0x1, 0}, {7, 0x1, 0}, {128, 0x11, 1536}, {130, 0x19, 512}, {42, 0x1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    _tagDTBFILTER filter;
    // Filling with 0xEE makes a field that the function leaves unwritten show up, above all those
    // expected to be zero.
    memset(&filter, 0xEE, sizeof(filter));
    EXPECT_EQ(EntSetDefaultFilter(c.type, &filter), 0u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&filter);
    uint32_t at1292 = 0;
    // Read by byte offset, so the test also pins the number's place in the structure.
    memcpy(&at1292, bytes + 1292, 4);
    EXPECT_EQ(filter.viewType, c.type);
    EXPECT_EQ(filter.flags, c.flags);
    EXPECT_EQ(at1292, c.number);
    EXPECT_EQ(filter.rootId.word[0], 4098u);
    EXPECT_EQ(filter.rootId.word[3], 0xFFFF0000u);
    EXPECT_EQ(filter.include[0].classId, 0u);
    EXPECT_EQ(filter.includeWildcard[0], 0);
    EXPECT_EQ(bytes[1825], 0);
  }
  _tagDTBFILTER seven, other;
  EntSetDefaultFilter(7, &seven);
  EntSetDefaultFilter(42, &other);
  // Both filters start uninitialised, so equality after changing viewType shows that every byte is
  // set and that types 7 and 42 differ in nothing else.
  EXPECT_NE(memcmp(&seven, &other, sizeof(seven)), 0);
  other.viewType = 7;
  EXPECT_EQ(memcmp(&seven, &other, sizeof(seven)), 0);
}

}  // namespace
