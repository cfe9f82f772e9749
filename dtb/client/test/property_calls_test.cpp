// Properties and object hives against the scripted catalog: request
// fields, chunked reads and writes, and replies whose lengths lie.
#include "dtb/client/property_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dtb/client/hive_calls.h"
#include "dtb/test/support/catalog_suite.h"

namespace {

// Fixture with a prepared view and one object id. Chunks reads back how a transfer was split, and
// Reply builds answers whose length word may differ from the bytes that follow it.
class PropertyCallsTest : public CatalogSuite {
 protected:
  void SetUp() override {
    CatalogSuite::SetUp();
    view_ = PreparedView();
  }
  // The (length, offset) of every hive data request sent.
  std::vector<std::pair<uint32_t, uint32_t>> Chunks(uint32_t command) const {
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    // The commands are kept in the order they were sent, so the list shows the order of the chunks
    // too. Bytes 64 and 68 hold the length and offset in the hive read and write commands, so
    // another command id would give unrelated words.
    for (const SentCommand& sent : catalog_->Sent())
      if (sent.id == command) chunks.emplace_back(sent.Word(64), sent.Word(68));
    return chunks;
  }
  static std::vector<uint8_t> Reply(uint32_t length, std::vector<uint8_t> bytes) {
    // The length word is written as given and not derived from the bytes, which lets a test claim
    // more than it carries.
    std::vector<uint8_t> payload = BytesOf(length);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return payload;
  }

  uint64_t view_ = 0;
  const _tagGuid id_{{DTB_OBJECT_ID_KIND, 1, 1, 42}};
};

TEST_F(PropertyCallsTest, PutThenGetRoundTripsWithFieldsInPlace) {
  const char value[] = "job options";
  ASSERT_EQ(EntPutProperty(view_, &id_, 66056, sizeof(value), 2, value), 0u);
  SentCommand put = catalog_->Last(DTBCMD_PUT_PROPERTY);
  // The value follows 100 fixed bytes and includes its NUL, so the command is 100 + 12 = 112
  // bytes.
  EXPECT_EQ(put.bytes.size(), 100u + sizeof(value));
  EXPECT_EQ(put.Word(88), 66056u);
  EXPECT_EQ(put.Word(92), 2u);
  EXPECT_EQ(put.Word(96), sizeof(value));
  // The plain calls have no second id. The field is sent as an id that the check refuses, so it
  // cannot be taken for a real object.
  EXPECT_EQ(EntCheckObjectId(&put.As<_tagDTBCMD_PUT_PROPERTY>()->secondId), 1004u);

  char buffer[64] = {};
  ASSERT_EQ(EntGetProperty(view_, &id_, 66056, sizeof(buffer), 1, buffer), 0u);
  EXPECT_STREQ(buffer, value);
  SentCommand get = catalog_->Last(DTBCMD_GET_PROPERTY);
  EXPECT_EQ(get.bytes.size(), 96u);
  // The property id is at byte 84 here but at 88 in the put command, so the two layouts cannot
  // share offsets.
  EXPECT_EQ(get.Word(84), 66056u);
  EXPECT_EQ(get.Word(88), 1u);
  EXPECT_EQ(get.Word(92), 64u);
  EXPECT_EQ(EntCheckObjectId(&get.As<_tagDTBCMD_GET_PROPERTY>()->secondId), 1004u);

  _tagGuid second{{DTB_OBJECT_ID_KIND, 1, 1, 43}};
  uint32_t length = 0;
  ASSERT_EQ(EntGetPropertyEx(view_, &id_, &second, 66056, sizeof(buffer), 0, &length, buffer), 0u);
  // The length is that of the stored value, 12, and not the 64 bytes offered.
  EXPECT_EQ(length, sizeof(value));
  // The second id starts at byte 68, and its fourth word, 12 bytes further on, is the 43 set
  // above.
  EXPECT_EQ(catalog_->Last(DTBCMD_GET_PROPERTY).Word(68 + 12), 43u);
}

TEST_F(PropertyCallsTest, DeletePropertySendsTheIdAsFirstAndLast) {
  // The command takes a range of property ids, so one property is deleted as the range from 7 to
  // 7.
  ASSERT_EQ(EntDeleteProperty(view_, &id_, 0, 7), 0u);
  SentCommand sent = catalog_->Last(DTBCMD_DELETE_PROPERTIES);
  EXPECT_EQ(sent.bytes.size(), 84u);
  EXPECT_EQ(sent.Word(76), 7u);
  EXPECT_EQ(sent.Word(80), 7u);
}

TEST_F(PropertyCallsTest, ValueLengthsTheReplyOrBufferCannotHoldAreRefused) {
  struct Case {
    const char* what;
    uint32_t claimed;
    size_t carried;
    uint32_t status;
  } cases[] = {
      {"longer than the buffer", 100, 100, 96},
      {"beyond the reply", 40, 10, 36},
      {"no length word", 0, 0, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reply would add a length word of 0 and make a valid empty value, so the case without one
    // uses two raw bytes, fewer than the word needs.
    std::vector<uint8_t> payload = c.carried == 0 && c.claimed == 0
                                       ? std::vector<uint8_t>{1, 2}
                                       : Reply(c.claimed, std::vector<uint8_t>(c.carried, 'v'));
    catalog_->Script(DTBCMD_GET_PROPERTY, {0, payload, -1});
    std::vector<uint8_t> buffer(64, 0xEE);
    uint32_t length = 12345;
    EXPECT_EQ(EntGetPropertyEx(view_, &id_, nullptr, 9, 64, 0, &length, buffer.data()), c.status);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
    // A refused value leaves the length alone as well, so after a failure it holds whatever the
    // caller put there.
    EXPECT_EQ(length, 12345u);
  }
}

TEST_F(PropertyCallsTest, HiveReadsGoInChunksOf16380) {
  catalog_->PutHive(id_, 3, 100000);
  uint64_t hive = 0;
  ASSERT_EQ(EntOpenObjectHive(view_, &id_, 3, 1, &hive), 0u);
  SentCommand open = catalog_->Last(DTBCMD_HIVE);
  // Byte 48 selects the hive operation: 0 opens, and the close at the end sends 1.
  EXPECT_EQ(open.Word(48), 0u);
  EXPECT_EQ(open.Word(84), 1u);
  EXPECT_EQ(open.Word(88), 3u);
  uint32_t size = 0;
  ASSERT_EQ(EntGetObjectHiveSize(view_, &id_, hive, &size), 0u);
  EXPECT_EQ(size, 100000u);

  catalog_->Clear();
  std::vector<uint8_t> buffer(40000);
  uint32_t length = 40000;
  ASSERT_EQ(EntReadObjectHiveEx(view_, &id_, hive, 0, &length, buffer.data()), 0u);
  EXPECT_EQ(length, 40000u);
  // 40000 is split as 16380 + 16380 + 7240, and each offset is the sum of the lengths before it.
  EXPECT_EQ(Chunks(DTBCMD_READ_HIVE), (std::vector<std::pair<uint32_t, uint32_t>>{
                                          {16380, 0}, {16380, 16380}, {7240, 32760}}));
  // Byte i of the hive is i % 251. As 16380 is no multiple of 251, a chunk stored at the wrong
  // place would not match.
  for (uint32_t i = 0; i < 40000; ++i) ASSERT_EQ(buffer[i], i % 251) << i;

  catalog_->Clear();
  // The hive ends at 100000, so 20000 of the 40000 bytes exist. The first chunk brings 16380 and
  // the second 3620. That short chunk ends the read with 18, and no third request goes out.
  EXPECT_EQ(EntReadObjectHive(view_, &id_, hive, 80000, 40000, buffer.data()), 18u);
  EXPECT_EQ(Chunks(DTBCMD_READ_HIVE),
            (std::vector<std::pair<uint32_t, uint32_t>>{{16380, 80000}, {16380, 96380}}));
  EXPECT_EQ(buffer[0], 80000 % 251);
  // The bytes up to the end are delivered in spite of the status. This call takes its length by
  // value, so a caller who needs the count has to use the Ex form.
  EXPECT_EQ(buffer[19999], 99999 % 251);
  EXPECT_EQ(EntCloseObjectHive(view_, &id_, hive), 0u);
  EXPECT_EQ(catalog_->Last(DTBCMD_HIVE).Word(48), 1u);
}

TEST_F(PropertyCallsTest, HiveWritesGoInChunksOf16360) {
  uint64_t hive = 0;
  ASSERT_EQ(EntOpenObjectHive(view_, &id_, 4, 2, &hive), 0u);
  // One byte more than a chunk holds, so the second command carries a single byte: 72 fixed bytes
  // + 1 = 73.
  std::vector<uint8_t> data(16361);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(EntWriteObjectHive(view_, &id_, hive, 10, 16361, data.data()), 0u);
  EXPECT_EQ(Chunks(DTBCMD_WRITE_HIVE),
            (std::vector<std::pair<uint32_t, uint32_t>>{{16360, 10}, {1, 16370}}));
  EXPECT_EQ(catalog_->Last(DTBCMD_WRITE_HIVE).bytes.size(), 73u);
  std::vector<uint8_t> stored = catalog_->HiveBytes(id_, 4);
  // The write starts at offset 10 of a new hive, so it ends at 10 + 16361 = 16371.
  ASSERT_EQ(stored.size(), 16371u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin() + 10));

  catalog_->Clear();
  // With a length of 0 nothing is sent and the data pointer may be null.
  EXPECT_EQ(EntWriteObjectHive(view_, &id_, hive, 0, 0, nullptr), 0u);
  EXPECT_TRUE(catalog_->Commands().empty());
  // Removing names the hive by its number, 4, while closing takes the handle from the open call,
  // which is still accepted after the removal.
  EXPECT_EQ(EntRemoveObjectHive(view_, &id_, 4), 0u);
  EXPECT_EQ(catalog_->Last(DTBCMD_HIVE).Word(88), 4u);
  EXPECT_EQ(EntCloseObjectHive(view_, &id_, hive), 0u);
}

TEST_F(PropertyCallsTest, HiveCountsTheReplyCannotBackStopTheRead) {
  struct Case {
    const char* what;
    uint32_t claimed;
    size_t carried;
  } cases[] = {{"above the chunk asked", 20000, 20000}, {"beyond the reply", 100, 10}};
  // After the first chunk 30000 - 16380 = 13620 bytes are left. A count of 20000 would overrun the
  // buffer although the reply really carries it, and a count of 100 with 10 bytes behind it would
  // read past the reply.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    catalog_->Clear();
    // The two replies are used in the order they are scripted: a good full chunk, then the bad
    // one.
    catalog_->Script(DTBCMD_READ_HIVE, {0, Reply(16380, std::vector<uint8_t>(16380, 'a')), -1});
    catalog_->Script(DTBCMD_READ_HIVE,
                     {0, Reply(c.claimed, std::vector<uint8_t>(c.carried, 'b')), -1});
    std::vector<uint8_t> buffer(30000, 0);
    uint32_t length = 30000;
    EXPECT_EQ(EntReadObjectHiveEx(view_, &id_, 0x700, 0, &length, buffer.data()), 36u);
    // The length goes in as the bytes wanted and comes out as the bytes delivered, on failure too,
    // so a caller can keep the good part.
    EXPECT_EQ(length, 16380u) << "what came before the bad chunk";
    // None of the bad chunk may be copied, not even the part that did arrive.
    EXPECT_EQ(buffer[16380], 0);
    EXPECT_EQ(Chunks(DTBCMD_READ_HIVE).size(), 2u);
  }
}

}  // namespace
