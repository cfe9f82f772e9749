// The backup job's selection against the scripted catalog: which
// prefixes of a path it maps before appending it.
#include "dtb++/client/y_ent_backup_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dtb/test/support/catalog_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

// Each test gets a new job over the scripted catalog and reads from the commands sent which
// prefixes were mapped.
class YEntBackupJobTest : public CatalogSuite {
 protected:
  void SetUp() override {
    CatalogSuite::SetUp();
    LogIn();
    // The options record the temporary job object reads.
    std::vector<uint8_t> options = BytesOf(uint32_t{31});
    // Four bytes holding 31, then 31 zero bytes: 35 in all.
    options.resize(options.size() + 31, 0);
    catalog_->Script(DTBCMD_GET_PROPERTY, {0, options, -1});
    // The reply has to be scripted before this, as creating the job asks for it. The clearing
    // afterwards keeps those commands out of what the test looks at.
    job_ = std::make_unique<DTB::YEntBackupJob>(DTB::YEntContext(context_));
    catalog_->Clear();
  }
  void TearDown() override {
    // The job was built on the suite's context, so it goes first.
    job_.reset();
    CatalogSuite::TearDown();
  }

  // The component counts of the paths that command 57 mapped.
  std::vector<uint32_t> Mapped() const {
    std::vector<uint32_t> counts;
    for (const SentCommand& sent : catalog_->Sent())
      if (sent.id == DTBCMD_MAP_PATH)
        counts.push_back(sent.Word(offsetof(_tagDTBCMD_FIND_PATH, trailing) + 4));
    return counts;
  }
  // Scripts one reply: status 0 carries an object id, any other status an empty body.
  void NextMapped(uint32_t status) {
    const _tagGuid id{{DTB_OBJECT_ID_KIND, 1, 1, 0x99}};
    catalog_->Script(DTBCMD_MAP_PATH, {status, status ? std::vector<uint8_t>{} : BytesOf(id), -1});
  }

  std::unique_ptr<DTB::YEntBackupJob> job_;
};

TEST_F(YEntBackupJobTest, ASelectionMapsEveryProperPrefixOrAOneComponentPathItself) {
  NextMapped(0);
  NextMapped(0);
  job_->SelectObject(TQ::YString("Root\\H\\A"));
  // Of the three components, "Root" and "Root\H" are mapped, with counts 1 and 2; the full path is
  // not.
  EXPECT_EQ(Mapped(), (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(job_->HasPathBeenSelected(TQ::YString("Root\\H\\A")));

  catalog_->Clear();
  NextMapped(0);
  job_->SelectObject(TQ::YString("Root"));
  // A single component has no proper prefix, so the path itself is mapped.
  EXPECT_EQ(Mapped(), (std::vector<uint32_t>{1}));
}

TEST_F(YEntBackupJobTest, AMissingPrefixThrowsBeforeTheSelectionIsAppended) {
  NextMapped(0);
  NextMapped(64);
  // The second prefix, "Root\H", fails with 64, and the error carries that code. The path must
  // then not count as selected.
  EXPECT_EQ(Thrown([&] { job_->SelectObject(TQ::YString("Root\\H\\A")); }).GetCcode(), 64u);
  EXPECT_EQ(Mapped(), (std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(job_->HasPathBeenSelected(TQ::YString("Root\\H\\A")));
}

}  // namespace
