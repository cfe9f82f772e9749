/*
 * Checks that warnings added to a queue come back as fixed pieces of 336 bytes, oldest first. Each
 * named add call stands for one message number, and a long text is cut to fit the piece. Taking a
 * piece removes it, so the tests read the queue in the order they filled it, and an empty result
 * means it is drained.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ods++/server/vam/core/y_job_warning_queue.h"
#include "sup/test/support/library_machine.h"

namespace {

using JobWarningQueueTest = LibrarySuite;

// The length is bounded by the field, so a missing terminator shows as a text that is too long and
// not as a read past the piece.
std::string TextOf(const _tagVAM_PIECE_INFO_WARNING_HDR& piece) {
  return std::string(piece.text, strnlen(piece.text, sizeof(piece.text)));
}

TEST_F(JobWarningQueueTest, AnEmptyQueueYieldsNoPiece) {
  YJobWarningQueue queue;
  EXPECT_EQ(queue.GetWarningCount(), 0u);
  EXPECT_FALSE(queue.GetNextWarningPiece().has_value());
}

TEST_F(JobWarningQueueTest, WarningsComeOutAsPiecesInTheirOrder) {
  YJobWarningQueue queue;
  queue.AddVolumeMissingWarning("A");
  queue.AddSecondPassWarning("B");
  queue.AddRestoreVolumeMissingWarning("C");
  EXPECT_EQ(queue.GetWarningCount(), 3u);
  const struct {
    uint32_t number;
    const char* text;
  } expected[] = {{5148, "A"}, {5149, "B"}, {12023, "C"}};
  for (const auto& row : expected) {
    auto piece = queue.GetNextWarningPiece();
    ASSERT_TRUE(piece.has_value()) << row.text;
    uint8_t bytes[336];
    static_assert(sizeof(*piece) == sizeof(bytes), "one piece");
    std::memcpy(bytes, &*piece, sizeof(bytes));
    uint32_t word = 0;
    // Offsets are read from the raw bytes, which pins the layout itself: 4 is the type, 8 the
    // size, 76 the message number and 80 the text.
    std::memcpy(&word, bytes + 4, 4);
    EXPECT_EQ(word, 8u) << row.text;
    std::memcpy(&word, bytes + 8, 4);
    EXPECT_EQ(word, 336u) << row.text;
    std::memcpy(&word, bytes + 76, 4);
    EXPECT_EQ(word, row.number) << row.text;
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 80), row.text);
    for (size_t i = 12; i < 76; ++i) EXPECT_EQ(bytes[i], 0) << "header byte " << i;
  }
  EXPECT_FALSE(queue.GetNextWarningPiece().has_value());
}

TEST_F(JobWarningQueueTest, EachOperationQueuesItsNumber) {
  YJobWarningQueue queue;
  queue.AddDatabaseMovedWarning("t");
  queue.AddDatabaseCorruptWarning("t");
  queue.AddVolumeMissingWarning("t");
  queue.AddSecondPassWarning("t");
  queue.AddSavedStateWarning("t");
  queue.AddExchangeWarning("t");
  queue.AddRestoreVolumeMissingWarning("t");
  queue.AddWarning(7, "t");
  for (uint32_t number : {5144u, 5147u, 5148u, 5149u, 5150u, 5151u, 12023u, 7u})
    EXPECT_EQ(queue.GetNextWarningPiece()->messageNumber, number);
}

TEST_F(JobWarningQueueTest, ALongTextIsCutOnACharacterBoundary) {
  // 300 bytes of two-byte characters: byte 255 would split the 128th.
  std::string text;
  for (int i = 0; i < 150; ++i) text += "\xC3\xA9";
  YJobWarningQueue queue;
  queue.AddSavedStateWarning(text.c_str());
  auto piece = queue.GetNextWarningPiece();
  ASSERT_TRUE(piece.has_value());
  const std::string cut = TextOf(*piece);
  // There is room for 255 bytes: 127 characters take 254, and the next needs two where one is
  // left, so it is dropped whole.
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(cut, text.substr(0, 254));
}

TEST_F(JobWarningQueueTest, TheDatabaseMovedWarningIsQueuedOnce) {
  YJobWarningQueue queue;
  queue.AddDatabaseMovedWarning("first");
  queue.AddDatabaseMovedWarning("second");
  queue.AddVolumeMissingWarning("C:");
  queue.AddVolumeMissingWarning("C:");
  // One moved warning, the second being dropped, and two equal missing ones: 1 + 2 = 3.
  EXPECT_EQ(queue.GetWarningCount(), 3u);
  EXPECT_EQ(TextOf(*queue.GetNextWarningPiece()), "first");
}

TEST_F(JobWarningQueueTest, AShortTextAfterALongOneIsTerminated) {
  YJobWarningQueue queue;
  queue.AddExchangeWarning(std::string(300, 'x').c_str());
  queue.AddExchangeWarning("short");
  EXPECT_EQ(TextOf(*queue.GetNextWarningPiece()).size(), 255u);
  // Remains of the 255 x characters would show here as a longer text.
  EXPECT_EQ(TextOf(*queue.GetNextWarningPiece()), "short");
}

}  // namespace
