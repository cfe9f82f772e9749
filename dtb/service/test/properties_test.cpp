// Writing properties through the classes: the value limits, configuration
// properties without a registering driver, command 15's refusals, and the
// symmetric object-id lists.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "dtb/service/command_handlers.h"
#include "dtb/service/object_id_list.h"
#include "dtb/service/put_property.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "sup/core/memory.h"

// Checks property writes through the class calls and command 15, then id lists whose entries are
// mirrored on the objects they name. A list travels as one fixed-size record: Make fills its slots
// from the front, PutList and List write and read it, and Entries turns the used slots back into
// pairs. A forward entry on one object must show up as a back entry on its partner with the same
// value. Comparing those pairs needs this operator at global scope, where argument-dependent
// lookup finds it for _tagGuid.
inline bool operator==(const _tagGuid& x, const _tagGuid& y) {
  return memcmp(&x, &y, sizeof(x)) == 0;
}

namespace {

constexpr uint32_t kPlain = 0x10000001, kForward = 0x14000001, kBack = 0x12000001;

class PropertiesTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    for (auto [name, id] : {std::pair{"A", &a_}, {"B", &b_}, {"C", &c_}})
      ASSERT_EQ(Add(root_, 1539, name, id), 0u);
  }

  _tagDTBIDLIST List(const _tagGuid& owner, uint32_t propertyId, uint32_t status = 0) {
    _tagDTBIDLIST list;
    // Emptied first, so a failed read hands back an empty list and not stray memory.
    PrvEmptyIdList(&list);
    EXPECT_EQ(DtbClsGetProperty(&request_, &owner, propertyId, sizeof(list), DTB_PROP_RAW, &list),
              status);
    return list;
  }

  static _tagDTBIDLIST Make(std::vector<std::pair<_tagGuid, uint32_t>> entries) {
    _tagDTBIDLIST list;
    // Slots after the last entry stay as emptied. Entries are copied as given, duplicates
    // included, so tests can hand over a list with a repeated id.
    PrvEmptyIdList(&list);
    for (size_t i = 0; i < entries.size(); ++i) {
      list.ids[i] = entries[i].first;
      list.values[i].value.u32 = entries[i].second;
    }
    return list;
  }

  // The (id, value) pairs in use, in slot order.
  static std::vector<std::pair<_tagGuid, uint32_t>> Entries(const _tagDTBIDLIST& list) {
    std::vector<std::pair<_tagGuid, uint32_t>> entries;
    // A slot is in use when one of the four words of its id is not zero; gaps are passed over.
    for (uint32_t i = 0; i < DTB_ID_LIST_SLOTS; ++i)
      if (list.ids[i].word[0] | list.ids[i].word[1] | list.ids[i].word[2] | list.ids[i].word[3])
        entries.push_back({list.ids[i], list.values[i].value.u32});
    return entries;
  }

  uint32_t PutList(const _tagGuid& owner, const _tagDTBIDLIST& list) {
    return DtbClsPutProperty(&request_, &owner, kForward, sizeof(list), 0, &list);
  }

  std::vector<uint8_t> PropertyFile() {
    std::ifstream in(LibraryMachine::root() / "C" / "db" / "properties - 000.dat",
                     std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  _tagGuid a_ = {}, b_ = {}, c_ = {};
};

TEST_F(PropertiesTest, ValuesUpTo12000BytesRoundTripAndBit30IsNeverStored) {
  // One byte more than the limit, so the refused write of 12001 bytes still points at memory that
  // exists.
  std::vector<uint8_t> value(12001);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(DtbClsPutProperty(&request_, &a_, kPlain, 12000, 0, value.data()), 0u);
  void* block = nullptr;
  ASSERT_EQ(DtbClsGetPropertyWithAlloc(&request_, &a_, kPlain, 12000, 0, "Dtb: Test", &block), 0u);
  EXPECT_EQ(memcmp(block, value.data(), 12000), 0);
  // The block was allocated by the read and belongs to the caller.
  SvcReleaseMemory(block);
  EXPECT_EQ(DtbClsPutProperty(&request_, &a_, kPlain, 12001, 0, value.data()), 1006u);
  EXPECT_EQ(DtbClsPutProperty(&request_, &a_, 0x40000001, 4, 0, value.data()), 1006u);
  // Preset to something other than null, to show that the failed read sets it to null.
  block = &value;
  EXPECT_EQ(DtbClsGetPropertyWithAlloc(&request_, &a_, kPlain + 1, 4, 0, "Dtb: Test", &block), 64u);
  EXPECT_EQ(block, nullptr);
}

TEST_F(PropertiesTest, AConfigurationPropertyWithoutADriverStoresNothing) {
  const uint32_t config = 0x08000001, value = 42;
  EXPECT_EQ(DtbClsPutProperty(&request_, &a_, config, sizeof(value), 0, &value), 64u);
  uint32_t read = 0;
  // Reading the stored copy alone shows that the refused write left nothing behind.
  EXPECT_EQ(DtbClsGetProperty(&request_, &a_, config, sizeof(read), DTB_PROP_STORED_ONLY, &read),
            64u);
  // The stored copy alone (option 0x200) is kept as given.
  ASSERT_EQ(DtbClsPutProperty(&request_, &a_, config, sizeof(value), DTB_PROP_STORED_ONLY, &value),
            0u);
  EXPECT_EQ(DtbClsGetProperty(&request_, &a_, config, sizeof(read), 0, &read), 0u);
  EXPECT_EQ(read, 42u);
}

TEST_F(PropertiesTest, Command15RefusesHighOptionsAndValuesPastThePacket) {
  alignas(8) uint8_t packet[200] = {};
  _tagDTBCMD_PUT_PROPERTY* put = reinterpret_cast<_tagDTBCMD_PUT_PROPERTY*>(packet);
  _tagSYSCMD_HDR* header = &put->header;
  // Builds the packet anew, since a successful command writes its reply over the request.
  auto fill = [&](uint32_t options, uint32_t length) {
    memset(packet, 0, sizeof(packet));
    put->objectId = a_;
    put->propertyId = kPlain;
    put->options = options;
    put->length = length;
    memset(put->value, 0xAB, length < 100 ? length : 100);
  };
  fill(0x10000, 4);
  EXPECT_EQ(PrvPutPropertyCommand(nullptr, 0, 104, header), 36u);
  // The value begins at byte 100, so a packet of 104 bytes holds 4 and a length of 5 reaches one
  // past its end. A packet of 99 bytes ends before the value begins.
  fill(0, 5);
  EXPECT_EQ(PrvPutPropertyCommand(nullptr, 0, 104, header), 36u);
  EXPECT_EQ(PrvPutPropertyCommand(nullptr, 0, 99, header), 36u);
  uint32_t read = 0;
  // None of the three refusals may have stored a value.
  EXPECT_EQ(DtbClsGetProperty(&request_, &a_, kPlain, 4, 0, &read), 64u);
  fill(0, 4);
  ASSERT_EQ(PrvPutPropertyCommand(nullptr, 0, 104, header), 0u);
  EXPECT_EQ(header->commandLength, 48u);
  EXPECT_EQ(DtbClsGetProperty(&request_, &a_, kPlain, 4, 0, &read), 0u);
  EXPECT_EQ(read, 0xABABABABu);
}

TEST_F(PropertiesTest, ListsKeepTheirPartnersInStep) {
  ASSERT_EQ(PutList(a_, Make({{b_, 5}, {c_, 6}, {b_, 7}})), 0u);
  using Pairs = std::vector<std::pair<_tagGuid, uint32_t>>;
  // For the repeated b_ the first value, 5, is kept and the later 7 is dropped, on both sides.
  EXPECT_EQ(Entries(List(a_, kForward)), (Pairs{{b_, 5}, {c_, 6}}));
  EXPECT_EQ(Entries(List(b_, kBack)), (Pairs{{a_, 5}}));
  EXPECT_EQ(Entries(List(c_, kBack)), (Pairs{{a_, 6}}));

  ASSERT_EQ(PutList(a_, Make({{c_, 6}})), 0u);
  EXPECT_EQ(Entries(List(a_, kForward)), (Pairs{{c_, 6}}));
  // Leaving b_ out of the new list also takes a_ out of b_'s back list, which still reads with
  // status 0 but has no entries.
  EXPECT_EQ(Entries(List(b_, kBack)), Pairs{});
  EXPECT_EQ(Entries(List(c_, kBack)), (Pairs{{a_, 6}}));

  // An unchanged entry writes nothing.
  Commit();
  const std::vector<uint8_t> before = PropertyFile();
  _tagVariant same = {};
  same.type = 5;
  same.value.u32 = 6;
  ASSERT_EQ(PrvListSetEntry(&request_, &c_, kBack, &a_, &same), 0u);
  // The first commit put earlier changes into the file; this one would bring out a write made by
  // the call in between, and the bytes would differ.
  Commit();
  EXPECT_EQ(PropertyFile(), before);

  const _tagDTBIDLIST current = List(a_, kForward);
  // An id of the plain kind is refused here, although the list itself is valid.
  EXPECT_EQ(PrvListReplace(&request_, nullptr, 0, &a_, kPlain, &current), 36u);
  ASSERT_EQ(PrvListClear(&request_, &a_, kForward), 0u);
  // Clearing a_'s list removes its entry from the partner c_ too.
  EXPECT_EQ(Entries(List(c_, kBack)), Pairs{});
  EXPECT_EQ(PrvListRemoveEntry(&request_, &b_, kPlain + 9, &a_), 0u);  // no list: success
}

TEST_F(PropertiesTest, AFullListRefusesAHundredAndFirstEntry) {
  _tagVariant value = {};
  value.type = 5;
  for (uint32_t i = 1; i <= DTB_ID_LIST_SLOTS; ++i) {
    _tagGuid entry = {{i, 0, 0, 0x77}};
    // The OR gives 0x12000001, the same id as kBack. The first word counts from 1, so each entry
    // is distinct and takes a slot of its own.
    ASSERT_EQ(PrvListSetEntry(&request_, &a_, kPlain | kBack, &entry, &value), 0u) << i;
  }
  _tagGuid extra = {{101, 0, 0, 0x77}};
  EXPECT_EQ(PrvListSetEntry(&request_, &a_, kPlain | kBack, &extra, &value), 1008u);
}

}  // namespace
