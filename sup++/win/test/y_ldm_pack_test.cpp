// Dynamic-disk packs as values: members in the order added, equality by
// id, name and member count, order by member count.
#include "sup++/win/y_ldm_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/thrown.h"

namespace {

using TQ::YLdmPack;

// Builds packs as plain values from an id, a name and a list of disks, then checks how they are
// copied, compared, sorted and filled from the disk service's properties. The tests vary one
// ingredient at a time through this helper, and the flags are the same 0x10 for the packs it
// builds.
YLdmPack Pack(uint8_t id, const char* name, std::vector<uint32_t> disks) {
  YLdmPack::_tagPACK_INFO info;
  info.id.Data1 = id;
  info.name = name;
  info.flags = 0x10;
  YLdmPack pack(info);
  pack.AddDisks(disks);
  return pack;
}

TEST(LdmPack, MembersKeepTheOrderTheyWereAddedIn) {
  YLdmPack pack = Pack(1, "Data", {3, 1});
  pack.AddDisk(7);
  ASSERT_EQ(pack.GetDiskCount(), 3u);
  EXPECT_EQ(pack.GetDisk(0), 3u);
  EXPECT_EQ(pack.GetDisk(1), 1u);
  EXPECT_EQ(pack.GetDisk(2), 7u);
  // Valid indexes end at the count minus one, so index 3 in a pack of three throws.
  EXPECT_EQ(Thrown([&] { pack.GetDisk(3); }).GetOriginalCcode(), 36u);

  YLdmPack copy(pack);
  pack.AddDisk(9);
  // The copy has its own list: the disk added to the original afterwards does not appear in it.
  EXPECT_EQ(copy.GetDiskCount(), 3u);
  YLdmPack& same = copy;
  copy = same;  // assignment to itself changes nothing
  EXPECT_EQ(copy.GetPackInfo().flags, 0x10u);
}

TEST(LdmPack, EqualityIsByIdNameAndMemberCount) {
  // The first row is the surprising one: different disks still compare equal because the number of
  // members is the same. Names are compared with their case.
  const struct {
    YLdmPack a, b;
    bool equal;
  } cases[] = {
      {Pack(1, "Data", {3, 4}), Pack(1, "Data", {5, 6}), true},
      {Pack(1, "Data", {3, 4}), Pack(1, "data", {3, 4}), false},
      {Pack(1, "Data", {3, 4}), Pack(2, "Data", {3, 4}), false},
      {Pack(1, "Data", {3, 4}), Pack(1, "Data", {3}), false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << i;
    EXPECT_EQ(cases[i].a != cases[i].b, !cases[i].equal) << i;
  }
}

TEST(LdmPack, SortingOrdersByMemberCount) {
  std::vector<YLdmPack> packs = {Pack(1, "c", {1, 2, 3}), Pack(2, "a", {4}), Pack(3, "b", {5, 6})};
  // The counts 3, 1, 2 become 1, 2, 3, which gives a, b, c. Ordering by id would have left "c" in
  // front.
  std::sort(packs.begin(), packs.end());
  EXPECT_EQ(std::string(packs[0].GetPackInfo().name), "a");
  EXPECT_EQ(std::string(packs[1].GetPackInfo().name), "b");
  EXPECT_EQ(std::string(packs[2].GetPackInfo().name), "c");
}

TEST(LdmPack, APackWithoutANameFromTheServiceHasAnEmptyName) {
  // The braces zero the structure, so the name pointer is null and must turn into an empty name.
  platform::VDS_PACK_PROP properties{};
  properties.id.Data1 = 5;
  properties.ulFlags = 2;
  YLdmPack pack(properties);
  EXPECT_TRUE(pack.GetPackInfo().name.empty());
  EXPECT_EQ(pack.GetPackInfo().id.Data1, 5u);
  EXPECT_EQ(pack.GetPackInfo().flags, 2u);
  // pwszName points to writable characters, so it needs an array and cannot take the literal
  // directly.
  char16_t name[] = u"Dyn";
  properties.pwszName = name;
  EXPECT_EQ(std::string(YLdmPack(properties).GetPackInfo().name), "Dyn");
}

}  // namespace
