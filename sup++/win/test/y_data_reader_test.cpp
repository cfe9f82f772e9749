// The differential and the memory reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sup++/test/support/backup_stream_fake.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_differential_data_reader.h"
#include "sup++/win/y_memory_data_reader.h"
#include "sup++/win/y_stream_info.h"
#include "sup++/win/y_win_backup_stream_manager.h"
#include "sup/test/support/library_machine.h"

namespace {

using TQ::YDifferentialDataReader;
typedef YDifferentialDataReader::Ranges Ranges;

// A made-up handle value; the bytes the manager reads come from the fake's source.
void* const kFile = reinterpret_cast<void*>(0x1234);

class DataReader : public LibrarySuite {};

// One run of the reader. The counts are what successive reads must return, a final 0 being the end
// of the ranges; the seeks are distances skipped from the current position, not absolute offsets.
struct RangeCase {
  const char* what;
  Ranges ranges;
  uint32_t buffer;
  std::vector<uint64_t> counts;  // of successive reads
  std::vector<uint64_t> seeks;   // the back end's skips
  uint32_t failsWith;            // status of the read after the counts, 0: none
  const char* info;
};

// With ranges (0, 10) and (100, 5) and a buffer of 8, the first read returns 8. The second takes
// the remaining 2, skips 100 - 10 = 90 and adds 5, giving 7. For (50, 2) and (10, 2) the same read
// that got bytes 50 and 51 meets a range behind position 52 and fails, so no count is returned.
TEST_F(DataReader, RangesOfA200ByteStream) {
  const RangeCase cases[] = {
      {"no ranges: 0 without touching the stream", {}, 8, {0}, {}, 0, ""},
      {"(0, 10) and (100, 5) read with 8", {{0, 10}, {100, 5}}, 8, {8, 7, 0}, {90}, 0, ""},
      {"a range across several reads", {{20, 10}}, 4, {4, 4, 2, 0}, {20}, 0, ""},
      {"a zero-length range is dropped", {{5, 0}, {6, 2}}, 8, {2, 0}, {5, 1}, 0, ""},
      {"a range at the end of the stream",
       {{200, 1}},
       8,
       {},
       {},
       36,
       "Seek offset exceeds stream size"},
      {"a range running past the end",
       {{195, 10}},
       5,
       {5},
       {195},
       36,
       "Seek offset exceeds stream size"},
      {"descending ranges fail at the second", {{50, 2}, {10, 2}}, 8, {}, {50}, 36, ""},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    BackupStreamFake fake;
    fake.source = StreamBytes(1, u"", Counting(200));
    TQ::YWinBackupStreamManager manager(kFile, TQ::YBackupFileIo::READ);
    std::shared_ptr<TQ::YStreamInfo> stream = manager.GetNextStream();
    ASSERT_TRUE(stream);
    // Taken after GetNextStream, which reads the header itself, so the later comparison covers the
    // reader alone.
    const uint32_t readsBefore = fake.reads;
    YDifferentialDataReader reader(*stream, c.ranges);
    EXPECT_EQ(reader.GetId(), 1u);
    EXPECT_EQ(reader.GetType(), typeid(TQ::YWinBackupStreamManager));
    std::vector<unsigned char> buffer(c.buffer);
    std::vector<uint64_t> counts;
    std::vector<unsigned char> data;
    for (size_t i = 0; i < c.counts.size(); ++i) {
      const uint64_t got = reader.Read(buffer.data(), c.buffer);
      counts.push_back(got);
      data.insert(data.end(), buffer.begin(), buffer.begin() + got);
    }
    EXPECT_EQ(counts, c.counts);
    if (c.failsWith) {
      TQ::YError error = Thrown([&] { reader.Read(buffer.data(), c.buffer); });
      EXPECT_EQ(error.GetCcode(), c.failsWith);
      // An empty text in the table means that the message is not compared.
      if (*c.info) {
        EXPECT_EQ(std::string(error.GetInfo().GetString()), c.info);
      }
    }
    // Checked after the failing read, so a skip made before the failure would show: (200, 1) must
    // fail without one.
    EXPECT_EQ(fake.seeks, c.seeks);
    if (c.ranges.empty()) {
      EXPECT_EQ(fake.reads, readsBefore);
    }
    // The bytes are the stream's own at the ranges' offsets.
    size_t at = 0;
    for (const auto& range : c.ranges)
      for (uint64_t i = 0; i < range.second && at < data.size(); ++i, ++at)
        EXPECT_EQ(data[at], uint8_t(range.first + i));
  }
}

TEST_F(DataReader, AnEmptyReadMidStreamFails18ThroughTheReader) {
  BackupStreamFake fake;
  fake.source = StreamBytes(1, u"", Counting(200));
  TQ::YWinBackupStreamManager manager(kFile, TQ::YBackupFileIo::READ);
  std::shared_ptr<TQ::YStreamInfo> stream = manager.GetNextStream();
  // Set once the header has been read, so the data is where empty reads begin. The reader must
  // report 18 here, because returning 0 would look like the end of the ranges.
  fake.emptyFrom = fake.position;
  YDifferentialDataReader reader(*stream, {{0, 50}});
  unsigned char buffer[16];
  EXPECT_EQ(Thrown([&] { reader.Read(buffer, 16); }).GetCcode(), 18u);
}

TEST_F(DataReader, MemoryReaderReadsInTurnAndHasNoStream) {
  const std::vector<uint8_t> memory = Counting(10);
  TQ::YMemoryDataReader reader(memory.data(), 10);
  unsigned char buffer[4];
  std::vector<uint64_t> counts;
  for (int i = 0; i < 4; ++i) counts.push_back(reader.Read(buffer, 4));
  EXPECT_EQ(counts, (std::vector<uint64_t>{4, 4, 2, 0}));
  // The third read put bytes 8 and 9 at the front, and the fourth must leave the buffer alone.
  EXPECT_EQ(buffer[0], 8);
  // Both calls describe a stream, which a reader over plain memory does not have.
  for (const TQ::YError& error :
       {Thrown([&] { reader.GetId(); }), Thrown([&] { reader.GetType(); })}) {
    EXPECT_EQ(error.GetCcode(), 105u);
    EXPECT_EQ(std::string(error.GetInfo().GetString()), "Not Implemented");
  }
}

}  // namespace
