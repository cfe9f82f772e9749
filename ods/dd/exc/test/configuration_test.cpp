// The configuration opcode's pages and the per-group list that each
// refresh rebuilds.
#include "ods/dd/exc/configuration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

// Drives Ex2Configure and Ex2RebuildGroupConfigList directly on a zeroed instance, without
// starting the driver. A test first builds the group list from names, then reads a page with
// operation 1 or writes one with operation 2, and compares the list held in the instance. The
// defaults 1 and 2 given in SetUp are what a newly listed group has to inherit. The list hangs off
// the instance by a raw pointer, so TearDown frees it while the instance still exists.
class ConfigurationTest : public LibrarySuite {
 protected:
  void SetUp() override {
    instance_ = std::make_unique<_tagEX2_INSTANCE>();
    // The first rebuild must find a null list and a zero count, as there is no earlier list to
    // carry settings over from.
    memset(instance_.get(), 0, sizeof(*instance_));
    instance_->incrementalMode = 1;
    instance_->differentialMode = 2;
  }
  void TearDown() override { Ex2FreeGroupConfigList(instance_.get()); }

  // The size defaults to the full record; a test passes another one to provoke the refusal with
  // status 36.
  uint32_t Group(uint32_t operation, const char* name, _tagDTBPRP_CONFIG_EX2_SG* page,
                 uint32_t size = sizeof(_tagDTBPRP_CONFIG_EX2_SG)) {
    return Ex2Configure(instance_.get(), operation, EX2_PAGE_GROUP, size, page, name);
  }

  std::unique_ptr<_tagEX2_INSTANCE> instance_;
};

// The values 7, 9, 1 and 1 differ from the defaults 1 and 2 and from zero in their fields, so a
// field that was not carried over shows up. The name "ignored" proves that a written page cannot
// rename its group.
_tagDTBPRP_CONFIG_EX2_SG Page(uint32_t incremental, const char* path) {
  _tagDTBPRP_CONFIG_EX2_SG page{};
  page.incrementalMode = incremental;
  page.differentialMode = 7;
  page.reservedSetting = 9;
  page.useOwnSettings = 1;
  page.alternateRestore = 1;
  strcpy(page.alternateRestorePath, path);
  strcpy(page.name, "ignored");
  return page;
}

TEST_F(ConfigurationTest, ARebuildKeepsTheSettingsOfKnownGroups) {
  ASSERT_EQ(Ex2RebuildGroupConfigList(instance_.get(), {"A", "B"}), 0u);
  _tagDTBPRP_CONFIG_EX2_SG set = Page(0x80F9501, "D:\\Alt");
  ASSERT_EQ(Group(2, "a", &set), 0u);  // names compare without case
  _tagDTBPRP_CONFIG_EX2_SG got{};
  ASSERT_EQ(Group(1, "a", &got), 0u);
  // Unary plus makes a temporary value, because the EXPECT macros take references and a reference
  // cannot bind to a field of a packed record.
  EXPECT_EQ(+got.incrementalMode, 0x80F9501u);
  EXPECT_EQ(+got.differentialMode, 7u);
  EXPECT_EQ(+got.reservedSetting, 9u);
  EXPECT_EQ(+got.useOwnSettings, 1u);
  EXPECT_EQ(+got.alternateRestore, 1u);
  EXPECT_STREQ(got.alternateRestorePath, "D:\\Alt");
  EXPECT_STREQ(got.name, "a");  // the object name, as asked

  // A moves from index 0 to index 1 here, so its settings survive only if the rebuild matches old
  // entries by name and not by position.
  ASSERT_EQ(Ex2RebuildGroupConfigList(instance_.get(), {"B", "A", "C"}), 0u);
  ASSERT_EQ(+instance_->groupConfigCount, 3u);
  // Fetched after the rebuild, since a pointer taken earlier could refer to the replaced list.
  const _tagDTBPRP_CONFIG_EX2_SG* list = instance_->groupConfigList;
  EXPECT_STREQ(list[0].name, "B");
  EXPECT_STREQ(list[1].name, "A");  // kept its own name, not the page's
  EXPECT_EQ(+list[1].incrementalMode, 0x80F9501u);
  EXPECT_STREQ(list[1].alternateRestorePath, "D:\\Alt");
  // C was not in the previous list, so it starts with the instance's 1 and 2, and with zeros and
  // an empty path elsewhere.
  const _tagDTBPRP_CONFIG_EX2_SG& fresh = list[2];
  EXPECT_EQ(+fresh.incrementalMode, 1u);
  EXPECT_EQ(+fresh.differentialMode, 2u);
  EXPECT_EQ(+fresh.reservedSetting, 0u);
  EXPECT_EQ(+fresh.useOwnSettings, 0u);
  EXPECT_EQ(+fresh.alternateRestore, 0u);
  EXPECT_STREQ(fresh.alternateRestorePath, "");

  ASSERT_EQ(Ex2RebuildGroupConfigList(instance_.get(), {}), 0u);
  EXPECT_EQ(+instance_->groupConfigCount, 0u);
}

TEST_F(ConfigurationTest, UnknownNamesEmptyNamesAndBadRecordsChangeNothing) {
  TraceCapture trace({EXCHANGE});
  ASSERT_EQ(Ex2RebuildGroupConfigList(instance_.get(), {"A"}), 0u);
  // Copied by value so that the later memcmp calls can detect a change to any byte of the entry.
  const _tagDTBPRP_CONFIG_EX2_SG before = instance_->groupConfigList[0];
  _tagDTBPRP_CONFIG_EX2_SG page = Page(5, "X:\\");
  const _tagDTBPRP_CONFIG_EX2_SG sent = page;

  // Both calls report success for an unlisted group, so a caller cannot tell from the status that
  // nothing was stored or filled in.
  EXPECT_EQ(Group(2, "Z", &page), 0u);
  EXPECT_EQ(Group(1, "Z", &page), 0u);
  EXPECT_EQ(memcmp(&page, &sent, sizeof(page)), 0);  // left as it was

  EXPECT_EQ(Group(2, "", &page), 0u);
  EXPECT_TRUE(trace.Contains("EX2: Empty object name, do nothing"));
  EXPECT_TRUE(trace.Contains("EX2: set config is called"));

  // The 0xEE fill shows that a refused read writes nothing into a buffer that is too short for the
  // record.
  std::vector<uint8_t> shortRecord(541, 0xEE);
  EXPECT_EQ(Ex2Configure(instance_.get(), 1, EX2_PAGE_GROUP, 541, shortRecord.data(), "A"), 36u);
  EXPECT_EQ(shortRecord, std::vector<uint8_t>(541, 0xEE));
  EXPECT_EQ(Group(2, "A", &page, 543), 36u);

  _tagDTBPRP_CONFIG_EX2_SG unended = page;
  // The path now fills its field without a terminating null, and the write is refused before any
  // of the page reaches the list.
  memset(unended.alternateRestorePath, 'p', sizeof(unended.alternateRestorePath));
  EXPECT_EQ(Group(2, "A", &unended), 36u);
  EXPECT_EQ(memcmp(&instance_->groupConfigList[0], &before, sizeof(before)), 0);

  // An operation other than 1 or 2 gives status 3, while an unknown page is passed over with 0;
  // neither touches the entry.
  EXPECT_EQ(Ex2Configure(instance_.get(), 3, EX2_PAGE_GROUP, sizeof(page), &page, "A"), 3u);
  EXPECT_EQ(Ex2Configure(instance_.get(), 2, 0x80F0000, sizeof(page), &page, "A"), 0u);
  EXPECT_EQ(memcmp(&instance_->groupConfigList[0], &before, sizeof(before)), 0);
}

TEST_F(ConfigurationTest, TheAgentPageReadsAndWritesTheInstance) {
  _tagDTBPRP_CONFIG_EX2 page{};
  ASSERT_EQ(Ex2Configure(instance_.get(), 1, EX2_PAGE_AGENT, 12, &page, "Exchange"), 0u);
  EXPECT_EQ(+page.incrementalMode, 1u);
  EXPECT_EQ(+page.differentialMode, 2u);
  // The values follow field order: incremental 0, differential 0, reserved 4. Zero is stored like
  // any other value and does not mean "keep the old one".
  page = {0, 0, 4};
  ASSERT_EQ(Ex2Configure(instance_.get(), 2, EX2_PAGE_AGENT, 12, &page, "Exchange"), 0u);
  EXPECT_EQ(+instance_->incrementalMode, 0u);
  EXPECT_EQ(+instance_->reservedSetting, 4u);
  EXPECT_EQ(Ex2Configure(instance_.get(), 2, EX2_PAGE_AGENT, 11, &page, "Exchange"), 36u);
}

}  // namespace
