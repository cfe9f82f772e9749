// The job settings record of job objects: its default, the derived word
// of every read, the never-stored view of it and the merge through that
// view.
#include "dtb/service/job_properties.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dtb/service/put_property.h"
#include "dtb/service/test/support/catalog_fixture.h"

namespace {

// Checks the 31-byte settings record of job objects and the view, a second property that reads the
// same bytes but merges when written. Settings is the raw image a test edits word by word, and
// Read and Put carry it through the property calls on the job made in SetUp. The word at offset 4
// is worked out from the word at offset 0 when the record is read, so a value written there has no
// effect. Words are copied with memcpy because the byte array promises no alignment.
struct Settings {
  uint8_t bytes[DTB_JOB_SETTINGS_SIZE];
  uint32_t Word(size_t offset) const {
    uint32_t word;
    memcpy(&word, bytes + offset, sizeof(word));
    return word;
  }
  void SetWord(size_t offset, uint32_t word) { memcpy(bytes + offset, &word, sizeof(word)); }
};

class JobPropertiesTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    ASSERT_EQ(Add(root_, 832, "job", &job_), 0u);
  }

  Settings Read(uint32_t propertyId, uint32_t* delivered = nullptr) {
    Settings settings;
    // The fill makes bytes that were not delivered stand out; left at zero they would look like
    // part of the default.
    memset(settings.bytes, 0xEE, sizeof(settings.bytes));
    EXPECT_EQ(DtbClsGetPropertyEx(&request_, &job_, nullptr, propertyId, sizeof(settings.bytes), 0,
                                  delivered, settings.bytes),
              0u);
    return settings;
  }
  // The length defaults to the full record, and a caller passes less to test a short write.
  uint32_t Put(uint32_t propertyId, const Settings& settings, uint32_t length = 31) {
    return DtbClsPutProperty(&request_, &job_, propertyId, length, 0, settings.bytes);
  }

  _tagGuid job_ = {};
};

TEST_F(JobPropertiesTest, AMissingRecordReadsAsTheDefaultWithItsDerivedWord) {
  uint32_t delivered = 0;
  const Settings settings = Read(DTB_PROP_JOB_SETTINGS, &delivered);
  EXPECT_EQ(delivered, 31u);
  EXPECT_EQ(settings.Word(0), 0x8B098u);
  // Follows from the word before it: 0x8B098 has bits 12 and 13 set, which give 0x40 and 0x10000.
  EXPECT_EQ(settings.Word(4), 0x10040u);
  EXPECT_EQ(settings.Word(8), 3u);
  EXPECT_EQ(settings.Word(12), 90u);
  for (size_t i = 16; i < 31; ++i) EXPECT_EQ(settings.bytes[i], 0) << i;
  // The view reads the same bytes.
  const Settings view = Read(DTB_PROP_JOB_SETTINGS_VIEW);
  EXPECT_EQ(memcmp(view.bytes, settings.bytes, 31), 0);
}

TEST_F(JobPropertiesTest, TheDerivedWordFollowsBits10To13OnEveryRead) {
  // Bit 10 alone gives 16, bit 11 gives 96 and bit 12 gives 64, but two or more of these give 0.
  // Bit 13 adds 0x10000 on its own account: 0x2800 is bits 13 and 11, hence 0x10000 + 0x60 =
  // 0x10060.
  const struct {
    uint32_t settings, derived;
  } cases[] = {{0x400, 16}, {0x800, 96},       {0x1000, 64},      {0xC00, 0},        {0x1C00, 0},
               {0x0, 0},    {0x2000, 0x10000}, {0x2800, 0x10060}, {0x8B094, 0x10040}};
  for (const auto& c : cases) {
    Settings settings = Read(DTB_PROP_JOB_SETTINGS);
    settings.SetWord(0, c.settings);
    settings.SetWord(4, 0xDEAD);  // a stale derived word is never kept
    ASSERT_EQ(Put(DTB_PROP_JOB_SETTINGS, settings), 0u);
    EXPECT_EQ(Read(DTB_PROP_JOB_SETTINGS).Word(4), c.derived) << std::hex << c.settings;
    EXPECT_EQ(PrvJobDerivedWord(c.settings), c.derived);
  }
}

TEST_F(JobPropertiesTest, WritingTheViewMergesKeepingBit15AndBytes16To19) {
  Settings stored = Read(DTB_PROP_JOB_SETTINGS);
  stored.SetWord(0, 0x8B098 | 0x8000);
  stored.SetWord(16, 0x11223344);
  ASSERT_EQ(Put(DTB_PROP_JOB_SETTINGS, stored), 0u);

  Settings update;
  // Every byte gets a different value, so the checks can tell which ranges came from the update.
  for (size_t i = 0; i < 31; ++i) update.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  update.SetWord(0, 0x1C0F);  // bit 15 clear: flips it
  ASSERT_EQ(Put(DTB_PROP_JOB_SETTINGS_VIEW, update), 0u);

  const Settings merged = Read(DTB_PROP_JOB_SETTINGS);
  // All bits but 15 are the update's: 0x1C0F with the stored 0x8000 gives 0x9C0F, and the 0x80000
  // of the old word is gone.
  EXPECT_EQ(merged.Word(0), 0x1C0Fu | 0x8000u);
  EXPECT_EQ(merged.Word(4), 0u);  // derived from 0x1C00: none
  EXPECT_EQ(memcmp(merged.bytes + 8, update.bytes + 8, 8), 0);
  // The update held 0xB0 to 0xB3 in these four bytes; the stored ones win.
  EXPECT_EQ(merged.Word(16), 0x11223344u);
  EXPECT_EQ(memcmp(merged.bytes + 20, update.bytes + 20, 11), 0);

  // Setting bit 15 through the view leaves it clear when it was clear.
  stored.SetWord(0, 0x10);
  ASSERT_EQ(Put(DTB_PROP_JOB_SETTINGS, stored), 0u);
  update.SetWord(0, 0x8010);
  ASSERT_EQ(Put(DTB_PROP_JOB_SETTINGS_VIEW, update), 0u);
  EXPECT_EQ(Read(DTB_PROP_JOB_SETTINGS).Word(0), 0x10u);
}

TEST_F(JobPropertiesTest, AShortMergeIsRefusedAndTheStoredRecordStays) {
  Settings stored = Read(DTB_PROP_JOB_SETTINGS);
  stored.SetWord(0, 0x42);
  ASSERT_EQ(Put(DTB_PROP_JOB_SETTINGS, stored), 0u);
  Settings update = stored;
  update.SetWord(0, 0x99);
  // One byte short is enough for 36, and the merge must not have begun by then.
  EXPECT_EQ(Put(DTB_PROP_JOB_SETTINGS_VIEW, update, 30), 36u);
  EXPECT_EQ(Read(DTB_PROP_JOB_SETTINGS).Word(0), 0x42u);
}

TEST_F(JobPropertiesTest, OtherPropertiesOfAJobAreTheBaseClasssAndOtherClassesHaveNoDefault) {
  const uint32_t plain = 0x10000001, value = 7;
  ASSERT_EQ(DtbClsPutProperty(&request_, &job_, plain, sizeof(value), 0, &value), 0u);
  uint32_t read = 0;
  EXPECT_EQ(DtbClsGetProperty(&request_, &job_, plain, sizeof(read), 0, &read), 0u);
  EXPECT_EQ(read, 7u);
  _tagGuid file = {};
  ASSERT_EQ(Add(root_, 1539, "file", &file), 0u);
  Settings settings;
  // A class without this default reports the missing property with 64 instead of making up a
  // record.
  EXPECT_EQ(DtbClsGetProperty(&request_, &file, DTB_PROP_JOB_SETTINGS, 31, 0, settings.bytes), 64u);
}

}  // namespace
