// A restore in WinPE: the support events of the object, its file and
// every data piece, and file failures reported whatever the object's
// allowance. WinPE mode stays on for the whole process.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "sup++/thread/y_event.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "support/restore_suite.h"

namespace {

struct Raised {
  uint32_t id;
  std::string text;  // 0x70004, 0x70005
  uint32_t number;   // 0x70006
};

class FileRestoreWinpeTest : public RestoreSuite {
 protected:
  void SetUp() override {
    RestoreSuite::SetUp();
    SvcGetGlobal()->GetWinpeUtil().SetWinpeMode();
    // The restored C: is mounted where it was, so its paths map to themselves.
    SvcGetGlobal()->GetWinpeUtil().AddWinpeRestoreMap("C:\\", "C:\\");
    SvcGetGlobalDataEx()->flags |= SVC_INIT_WINPE;  // what the older builds ask
  }
  void TearDown() override {
    SvcGetGlobalDataEx()->flags &= ~uint32_t{SVC_INIT_WINPE};
    RestoreSuite::TearDown();
  }

  std::vector<Raised> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  std::mutex mutex_;
  std::vector<Raised> seen_;
  TQ::YEvent subscriber_{[this](uint32_t id, const _tagVariant* data) {
                           if (id < 0x70004 || id > 0x70006 || !data) return;
                           std::lock_guard<std::mutex> lock(mutex_);
                           if (id == 0x70006)
                             seen_.push_back({id, "", data->value.u32});
                           else
                             seen_.push_back({id, static_cast<const char*>(data->value.ptr), 0});
                         },
                         EVENT_GROUP_7};
};

TEST_F(FileRestoreWinpeTest, TheObjectTheFileAndEachDataPieceRaiseTheirEvents) {
  Write("d/big.bin", Bytes(1572864));
  const std::vector<TestPiece> pieces = BackUp({"C:\\d\\big.bin"});
  std::vector<uint32_t> sizes;
  for (const TestPiece& piece : pieces)
    if (piece.header()->type == VAM_PIECE_TYPE_DATA_DATA)
      sizes.push_back(
          reinterpret_cast<const _tagVAM_PIECE_DATA_DATA_HDR*>(piece.bytes.data())->cData);
  ASSERT_GE(sizes.size(), 3u) << "the metadata, two parts of the data, the security";
  std::filesystem::remove_all(Host("d"));
  OpenRestore(false);
  ASSERT_EQ(Restore(pieces), 0u) << lastError_;
  EXPECT_EQ(Read("d/big.bin"), Bytes(1572864));

  const std::vector<Raised> seen = Seen();
  ASSERT_EQ(seen.size(), 2u + sizes.size());
  EXPECT_EQ(seen[0].id, 0x70004u);
  const std::string display(object_->GetPath().ConvertToDisplayPath(0x716, false));
  EXPECT_FALSE(display.empty());
  EXPECT_EQ(seen[0].text, display);
  EXPECT_EQ(seen[1].id, 0x70006u) << "the metadata's data piece";
  EXPECT_EQ(seen[1].number, sizes[0]);
  EXPECT_EQ(seen[2].id, 0x70005u);
  EXPECT_EQ(seen[2].text, "C:\\d\\big.bin");
  for (size_t i = 1; i < sizes.size(); ++i) {
    EXPECT_EQ(seen[2 + i].id, 0x70006u);
    EXPECT_EQ(seen[2 + i].number, sizes[i]);
  }
}

TEST_F(FileRestoreWinpeTest, AFailingFileIsReportedEvenWithoutTheAllowance) {
  Write("d/a.txt", "one");
  Write("d/b.txt", "two");
  std::vector<TestPiece> pieces = BackUp({"C:\\d\\a.txt", "C:\\d\\b.txt"});
  const uint32_t first = pieces.front().header()->groupId;
  // The first file's backup stream arrives with no file open.
  std::vector<TestPiece> crafted;
  for (const TestPiece& piece : pieces)
    if (piece.header()->groupId != first || piece.header()->dataType != VAM_DATA_TYPE_FILE ||
        piece.header()->type == VAM_PIECE_TYPE_DATA_BEGIN)
      crafted.push_back(piece);
  std::filesystem::remove_all(Host("d"));
  OpenRestore(false);
  ASSERT_EQ(Restore(crafted), 0u) << lastError_;
  const auto errors = FileErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, 5141u);
  EXPECT_EQ(Read("d/b.txt"), "two");
}

}  // namespace
