// Record files on a temporary machine: the header and piece layout on disk,
// allocation and the free list, the cache, continuous mode with its log,
// and what a failed write or an interrupted process leaves behind.
#include "sup/file/record_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sup/core/status.h"
#include "support/record_fixture.h"
#include "support/trace_capture.h"

namespace {

// Byte i is (seed * 31 + i) mod 256, so Pattern(512, 1) starts 31, 32, 33 and seed 0 starts 0, 1,
// 2. Seeds less than 256 apart differ in every byte because 31 is odd, so a stale or misplaced
// record cannot pass for the expected one. No pattern is all zeros, which is how an allocated but
// unwritten record reads.
std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> record(size);
  for (uint32_t i = 0; i < size; ++i) record[i] = static_cast<uint8_t>(seed * 31 + i);
  return record;
}

// Read, Header and FreeList go through the handle and so see cached and logged changes, while
// DiskSlot, DiskHeader and Bytes show what has reached the host files. Many tests compare the two
// views to tell where a change is at that moment.
class RecordFileTest : public RecordFixture {
 protected:
  // With kOpenAlways the same call creates a file or reopens an existing one. recordSize matters
  // only at creation, since a reopened file keeps its own size. The helper returns a value, so it
  // can use EXPECT but not ASSERT; after a failed open the test goes on with handle 0.
  uint64_t Open(const char* name, uint32_t recordSize, uint32_t cacheKiB = 16) {
    uint64_t handle = 0;
    EXPECT_EQ(SvcOpenRecordFile(PATHDATABASE, name, "Catalog", kOpenAlways, cacheKiB, recordSize,
                                &handle),
              0u);
    return handle;
  }
  // The size must be the file's real record size, because the read call is given a bare pointer
  // and no length.
  std::vector<uint8_t> Read(uint64_t handle, uint32_t number, uint32_t size) {
    std::vector<uint8_t> record(size);
    EXPECT_EQ(SvcReadRecord(handle, number, record.data()), 0u) << "record " << number;
    return record;
  }
  _tagSYSRECHDR Header(uint64_t handle) {
    _tagSYSRECHDR header = {};
    EXPECT_EQ(SvcGetRecordFileHeader(handle, &header), 0u);
    return header;
  }
  // Walks the free list on the handle: the records it holds, in order.
  std::vector<uint32_t> FreeList(uint64_t handle, uint32_t size) {
    std::vector<uint32_t> list;
    _tagSYSRECHDR header = Header(handle);
    // The size test ends the walk when a damaged list loops: a sound list cannot hold more records
    // than the extent, so the walk stops at extent + 1 entries and the caller's comparison fails
    // instead of hanging.
    for (uint32_t at = header.freeHead; at != SYSREC_NO_RECORD && list.size() <= header.extent;) {
      list.push_back(at);
      std::vector<uint8_t> record = Read(handle, at, size);
      uint32_t words[2];
      memcpy(words, record.data(), sizeof(words));
      EXPECT_EQ(words[0], SYSREC_FREE_MARK) << "record " << at;
      at = words[1];
    }
    return list;
  }
};

TEST_F(RecordFileTest, NewFileHasItsHeaderAndGrowsOnFirstAllocation) {
  const uint32_t sizes[] = {512, 1024, 2048, 12024};
  // The largest count that keeps a piece, with its 1024-byte header, below 2^31 bytes. For 512:
  // 1024 + 4194301 * 512 = 2147483136, and one more record would make exactly 2^31. For 12024 the
  // limit is 178599 records, which end at byte 2147475400.
  const uint32_t perPiece[] = {4194301, 2097150, 1048575, 178599};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(sizes[i]);
    std::string name = "new" + std::to_string(sizes[i]);
    uint64_t handle = Open(name.c_str(), sizes[i]);
    ASSERT_NE(handle, 0u);
    // The upper 32 bits of a handle carry its type.
    EXPECT_EQ(handle >> 32, HANDLE_TYPE_RECORD);
    _tagSYSRECHDR header = DiskHeader(name);
    // A new file is its header alone; record space comes with the first allocation.
    EXPECT_EQ(Bytes(PieceName(name, 0)).size(), 1024u);
    EXPECT_EQ(header.activeCount, 0u);
    EXPECT_EQ(header.extent, 0u);
    EXPECT_EQ(header.freeCount, 0u);
    EXPECT_EQ(header.freeHead, 0xFFFFFFFFu);
    EXPECT_EQ(header.recordSize, sizes[i]);
    EXPECT_EQ(header.changed, 0u);
    EXPECT_EQ(header.pieceCount, 1u);
    EXPECT_EQ(header.recordsPerPiece, perPiece[i]);
    EXPECT_EQ(header.version, 0u);
    EXPECT_NE(header.creationTime, 0u);
    std::string description(header.description);
    EXPECT_EQ(description.rfind("Catalog\r\n", 0), 0u) << description;
    EXPECT_EQ(description.substr(description.size() - 3), "\x1A\r\n");

    // A start value that the call cannot return here, so a number left unset would show up as 99
    // instead of 0.
    uint32_t number = 99;
    ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
    EXPECT_EQ(number, 0u);
    // The file grows by as many whole records as fit in 0x80000 (524288) bytes: 1024 records of
    // 512, but 43 of 12024, since 44 would need 529056.
    EXPECT_EQ(Header(handle).extent, 0x80000u / sizes[i]);
    EXPECT_EQ(DiskHeader(name).changed, 1u);  // written at the first change
    ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
    EXPECT_EQ(number, 1u);
    // The flush writes the counts and clears the changed flag. Until then the flag on disk says
    // that the counts there may be out of date, which makes the next open rebuild them if the
    // process dies.
    ASSERT_EQ(SvcFlushRecordCache(handle), 0u);
    header = DiskHeader(name);
    EXPECT_EQ(header.activeCount, 2u);
    EXPECT_EQ(header.extent, 0x80000u / sizes[i]);
    EXPECT_EQ(header.changed, 0u);
    // The disk space follows the extent, not the two active records: for 12024 that is 1024 + 43 *
    // 12024 = 518056 bytes.
    EXPECT_EQ(Bytes(PieceName(name, 0)).size(), 1024u + 0x80000u / sizes[i] * sizes[i]);
    EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
  }
}

TEST_F(RecordFileTest, ARecordDescriptionIsCutTo127Bytes) {
  std::string longText(300, 'd');
  uint64_t handle = 0;
  ASSERT_EQ(SvcOpenRecordFile(PATHDATABASE, "long", longText.c_str(), kOpenAlways, 0, 512, &handle),
            0u);
  // The long text takes up the whole field, so the ending that a short description gets has no
  // room here. The std::string is built up to the terminator, which shows that the cut text still
  // has one.
  EXPECT_EQ(std::string(DiskHeader("long").description), std::string(127, 'd'));
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, ReleasedRecordsComeBackLastReleasedFirst) {
  uint64_t handle = Open("free", 512);
  uint32_t number = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
    ASSERT_EQ(SvcWriteRecord(handle, number, Pattern(512, i).data()), 0u);
  }
  ASSERT_EQ(SvcReleaseRecord(handle, 5), 0u);
  ASSERT_EQ(SvcReleaseRecord(handle, 3), 0u);
  // Each release puts its record at the head and links it to the former head: after 5 and then 3
  // the list runs 3, 5, end.
  EXPECT_EQ(FreeList(handle, 512), (std::vector<uint32_t>{3, 5}));
  uint32_t active = 0;
  EXPECT_EQ(SvcGetNumberActiveRecords(handle, &active), 0u);
  EXPECT_EQ(active, 6u);

  // A released record on disk: the marker, the next free record, zeros.
  ASSERT_EQ(SvcFlushRecordCache(handle), 0u);
  // Record 3 was released last, so its link names record 5. The rest of the slot is zeroed, which
  // means that a release destroys the record's old data.
  std::vector<uint8_t> slot = DiskSlot("free", 0, 3, 512);
  std::vector<uint8_t> expected(512, 0);
  uint32_t words[2] = {SYSREC_FREE_MARK, 5};
  memcpy(expected.data(), words, sizeof(words));
  EXPECT_EQ(slot, expected);

  ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  // Allocation takes the head and moves freeHead to the link stored in that record, so 3 comes
  // back before 5.
  EXPECT_EQ(number, 3u);
  EXPECT_EQ(Read(handle, 3, 512), std::vector<uint8_t>(512, 0));  // zero-filled
  ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  EXPECT_EQ(number, 5u);
  ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  // With an empty list the next number is active + free. Both released records are live again, so
  // that is 8 + 0.
  EXPECT_EQ(number, 8u);  // the list is empty: the lowest never used
  EXPECT_EQ(Header(handle).freeHead, SYSREC_NO_RECORD);
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, ReleasingWhatWasNeverHandedOutOrIsFreeGives36) {
  uint64_t handle = Open("release", 1024);
  uint32_t number = 0;
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  ASSERT_EQ(SvcReleaseRecord(handle, 2), 0u);
  // A live record whose data happen to begin with the free marker.
  std::vector<uint8_t> lookalike(1024, 0);
  uint32_t words[2] = {SYSREC_FREE_MARK, 2};
  memcpy(lookalike.data(), words, sizeof(words));
  ASSERT_EQ(SvcWriteRecord(handle, 1, lookalike.data()), 0u);

  // Three records are active and one is free, so numbers 0 to 3 have been handed out and 4 is the
  // first that has not. The extent is 0x80000 / 1024 = 512, which makes 512 the first number
  // outside it. The row that succeeds comes last because it changes the list.
  const struct {
    uint32_t number;
    uint32_t status;
  } rows[] = {
      {2, 36},                   // on the free list already
      {4, 36},                   // inside the extent but never allocated
      {512, 36},                 // beyond the extent
      {0xFFFFFFFF, 36}, {1, 0},  // marker in the data, not on the list
  };
  for (const auto& row : rows) {
    _tagSYSRECHDR before = Header(handle);
    EXPECT_EQ(SvcReleaseRecord(handle, row.number), row.status) << row.number;
    // A successful release moves the counts and the head; the checks below are for refused ones,
    // which must leave all three alone.
    if (row.status == 0) continue;
    _tagSYSRECHDR after = Header(handle);
    EXPECT_EQ(after.activeCount, before.activeCount) << row.number;
    EXPECT_EQ(after.freeCount, before.freeCount) << row.number;
    EXPECT_EQ(after.freeHead, before.freeHead) << row.number;
  }
  // The refused releases added nothing, and record 1 went in front of 2 although its data had
  // looked free before.
  EXPECT_EQ(FreeList(handle, 1024), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, AFreeListHeadWithoutTheMarkerGives22) {
  uint64_t handle = Open("damaged", 512);
  uint32_t number = 0;
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  ASSERT_EQ(SvcReleaseRecord(handle, 1), 0u);
  std::vector<uint8_t> junk = Pattern(512, 3);
  // Writing does not check whether a record is allocated, so a caller can overwrite the marker and
  // link of a free record.
  ASSERT_EQ(SvcWriteRecord(handle, 1, junk.data()), 0u);
  EXPECT_EQ(SvcAllocateRecord(handle, &number), 22u);
  // The failed allocation leaves the head where it was. Following the link instead would take the
  // junk bytes as a record number.
  EXPECT_EQ(Header(handle).freeHead, 1u);
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, RecordsLandInTheirPieceAndPiecesAbove63AreErrors) {
  // With 178599 records to a piece, record n lies in piece n / 178599 at slot n % 178599. Record
  // 178599 is therefore slot 0 of piece 1, and 357198 is slot 0 of piece 2.
  const uint32_t size = 12024, perPiece = 178599;
  uint64_t handle = Open("pieces", size);
  std::vector<uint8_t> record = Pattern(size, 1);
  EXPECT_FALSE(Exists(PieceName("pieces", 1)));
  // The record was never allocated: a write needs no allocation, and it creates the piece it falls
  // in.
  ASSERT_EQ(SvcWriteRecord(handle, perPiece, record.data()), 0u);
  ASSERT_EQ(SvcFlushRecordCache(handle), 0u);
  ASSERT_TRUE(Exists(PieceName("pieces", 1)));
  EXPECT_EQ(DiskSlot("pieces", 1, 0, size), record);
  // The new piece's header: the file's with empty counts.
  _tagSYSRECHDR copy = DiskHeader("pieces", 1);
  // Counts and free list are kept for the whole file in piece 0, so a later piece carries empty
  // ones.
  EXPECT_EQ(copy.extent, 0u);
  EXPECT_EQ(copy.freeCount, 0u);
  EXPECT_EQ(copy.freeHead, SYSREC_NO_RECORD);
  EXPECT_EQ(copy.changed, 0u);
  EXPECT_EQ(copy.recordSize, size);
  // Piece 0 also records how many pieces there are, and the flush above has brought that to disk.
  EXPECT_EQ(DiskHeader("pieces").pieceCount, 2u);

  // A read of a record in a piece not yet there creates it too.
  EXPECT_EQ(SvcReadRecord(handle, 2 * perPiece, record.data()), 18u);  // short: no slot yet
  EXPECT_TRUE(Exists(PieceName("pieces", 2)));

  // Record 64 * 178599 = 11430336 is the first of piece 64, one past the last permitted piece. The
  // multiple calls start one record earlier, so in the first row the range begins inside piece 63
  // and the whole call must still fail because its second record lies outside.
  const uint32_t beyond[] = {64 * perPiece, 64 * perPiece + 5, 0xFFFFFFFF};
  for (uint32_t number : beyond) {
    EXPECT_EQ(SvcReadRecord(handle, number, record.data()), 18u) << number;
    EXPECT_EQ(SvcWriteRecord(handle, number, record.data()), 19u) << number;
    EXPECT_EQ(SvcReadMultipleRecords(handle, number - 1, 2, std::vector<uint8_t>(2 * size).data()),
              18u);
    EXPECT_EQ(SvcWriteMultipleRecords(handle, number - 1, 2, std::vector<uint8_t>(2 * size).data()),
              19u);
  }
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);

  // Reopened, the piece is found again.
  handle = Open("pieces", 512);
  EXPECT_EQ(Header(handle).recordSize, size);  // the file keeps its own size
  EXPECT_EQ(Read(handle, perPiece, size), Pattern(size, 1));
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, TheCacheWritesBackOnEvictionAndAtClose) {
  const uint32_t size = 12024;
  uint64_t handle = Open("cache", size, 16);
  _tagSYSRECFILE* file = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_RECORD, handle, &file), 0u);
  // 16 KiB is 16384 bytes, room for one record of 12024. The minimum of three entries raises the
  // reported cache size to 36072 / 1024 = 35 KiB.
  EXPECT_EQ(file->cacheEntries, 3u);  // 16 KiB holds one record; never fewer than 3
  EXPECT_EQ(file->cacheKiB, 3u * size / 1024);
  SvcPutPointer(HANDLE_TYPE_RECORD, handle, &file);

  uint32_t number = 0;
  for (uint32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
    ASSERT_EQ(SvcWriteRecord(handle, number, Pattern(size, i).data()), 0u);
  }
  // The three most recent are still only in the cache.
  EXPECT_EQ(DiskSlot("cache", 0, 0, size), Pattern(size, 0));
  EXPECT_EQ(DiskSlot("cache", 0, 9, size), std::vector<uint8_t>(size, 0));
  // Records 0 to 6 need entries that 7 to 9 still occupy, so these reads also write changed
  // records back before the entries are used again.
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(Read(handle, i, size), Pattern(size, i)) << i;
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(DiskSlot("cache", 0, i, size), Pattern(size, i));
  EXPECT_EQ(DiskHeader("cache").activeCount, 10u);
}

TEST_F(RecordFileTest, MultipleRecordsReadAndWriteAcrossPiecesAndSeeTheCache) {
  const uint32_t size = 12024, perPiece = 178599;
  uint64_t handle = Open("multi", size);
  // Across the boundary of pieces 000 and 001.
  std::vector<uint8_t> run;
  // The run covers records 178597 to 178600 with seeds 40 to 43: the first two end piece 0, the
  // last two are slots 0 and 1 of piece 1.
  for (uint32_t i = 0; i < 4; ++i) {
    std::vector<uint8_t> record = Pattern(size, 40 + i);
    run.insert(run.end(), record.begin(), record.end());
  }
  // A range write goes to the pieces at once: the slots are checked next without a flush in
  // between.
  ASSERT_EQ(SvcWriteMultipleRecords(handle, perPiece - 2, 4, run.data()), 0u);
  EXPECT_EQ(DiskSlot("multi", 0, perPiece - 1, size), Pattern(size, 41));
  EXPECT_EQ(DiskSlot("multi", 1, 1, size), Pattern(size, 43));
  // A record changed in the cache is what a range read returns.
  ASSERT_EQ(SvcWriteRecord(handle, perPiece, Pattern(size, 9).data()), 0u);
  std::vector<uint8_t> back(4 * size);
  ASSERT_EQ(SvcReadMultipleRecords(handle, perPiece - 2, 4, back.data()), 0u);
  std::vector<uint8_t> changed = Pattern(size, 9);
  // Record perPiece is the third of the range, so the newer pattern replaces the one at offset 2 *
  // size.
  std::copy(changed.begin(), changed.end(), run.begin() + 2 * size);
  EXPECT_EQ(back, run);
  // Within one piece: one read of the whole range.
  ASSERT_EQ(SvcReadMultipleRecords(handle, perPiece - 2, 2, back.data()), 0u);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 2 * size, run.begin()));
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, PutHeaderKeepsTheCountsButTakesExtentVersionAndOwnerFields) {
  uint64_t handle = Open("owner", 1024);
  uint32_t number = 0;
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  _tagSYSRECHDR own = Header(handle);
  // The changed copy mixes fields the file keeps for itself with fields the owner may set. Taking
  // over a caller's counts, free head, record size or piece layout would break allocation and the
  // way record numbers map to slots, so those are ignored without an error.
  _tagSYSRECHDR given = own;
  given.activeCount = 77;
  given.freeCount = 5;
  given.freeHead = 2;
  given.recordSize = 16;
  given.pieceCount = 9;
  given.recordsPerPiece = 1;
  given.extent = own.extent + 1;
  given.version = 12;
  given.reserved164 = 0x164;
  memcpy(given.reserved176, "owner data", 10);
  ASSERT_EQ(SvcPutRecordFileHeader(handle, &given), 0u);
  ASSERT_EQ(SvcFlushRecordCache(handle), 0u);
  _tagSYSRECHDR disk = DiskHeader("owner");
  EXPECT_EQ(disk.activeCount, 3u);
  EXPECT_EQ(disk.freeCount, 0u);
  EXPECT_EQ(disk.freeHead, SYSREC_NO_RECORD);
  EXPECT_EQ(disk.recordSize, 1024u);
  EXPECT_EQ(disk.pieceCount, 1u);
  EXPECT_EQ(disk.recordsPerPiece, own.recordsPerPiece);
  // The extent is taken from the caller, here 512 + 1 = 513, unlike the other fields that describe
  // the layout.
  EXPECT_EQ(disk.extent, own.extent + 1);
  EXPECT_EQ(disk.version, 12u);
  EXPECT_EQ(disk.reserved164, 0x164u);
  EXPECT_EQ(memcmp(disk.reserved176, "owner data", 10), 0);

  // The flush above had cleared the changed flag; a new version alone sets it on disk again before
  // any flush.
  ASSERT_EQ(SvcSetRecordVersion(handle, 13), 0u);
  EXPECT_EQ(DiskHeader("owner").changed, 1u);
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
  EXPECT_EQ(DiskHeader("owner").version, 13u);
  EXPECT_EQ(DiskHeader("owner").changed, 0u);
}

TEST_F(RecordFileTest, ContinuousModeKeepsWritesInTheLogUntilTheOutermostEnd) {
  const uint32_t size = 1024;
  uint64_t handle = Open("batch", size);
  uint32_t number = 0;
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  // This brings the disk to a known state, four active records of zeros with no change pending, so
  // that whatever differs later comes from the batch.
  ASSERT_EQ(SvcFlushRecordCache(handle), 0u);

  ASSERT_EQ(SvcBeginContinuousRecordMode(handle), 0u);
  EXPECT_TRUE(Exists("batch.log"));
  ASSERT_EQ(SvcWriteRecord(handle, 2, Pattern(size, 2).data()), 0u);
  ASSERT_EQ(SvcBeginContinuousRecordMode(handle), 0u);  // nested
  ASSERT_EQ(SvcWriteRecord(handle, 3, Pattern(size, 3).data()), 0u);
  ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  EXPECT_EQ(number, 4u);
  // Inside a batch a flush empties the cache into the log and not into the pieces. Records 2, 3
  // and 4 have changed, hence three slots.
  ASSERT_EQ(SvcFlushRecordCache(handle), 0u);
  std::vector<uint8_t> log = Bytes("batch.log");
  ASSERT_GE(log.size(), 3u * size);  // three slots, in the order written back
  EXPECT_EQ(DiskSlot("batch", 0, 2, size), std::vector<uint8_t>(size, 0));
  EXPECT_EQ(DiskHeader("batch").activeCount, 4u);  // the header waits for the batch

  // The depth drops from 2 to 1, which commits nothing: an inner batch becomes permanent only with
  // the outer one.
  ASSERT_EQ(SvcEndContinuousRecordMode(handle), 0u);  // inner end: still logged
  EXPECT_TRUE(Exists("batch.log"));
  EXPECT_EQ(DiskSlot("batch", 0, 3, size), std::vector<uint8_t>(size, 0));
  EXPECT_EQ(Read(handle, 3, size), Pattern(size, 3));

  // At depth 0 the log is committed, applied to the pieces and deleted, and the header with the
  // fifth record follows.
  ASSERT_EQ(SvcEndContinuousRecordMode(handle), 0u);
  EXPECT_FALSE(Exists("batch.log"));
  EXPECT_EQ(DiskSlot("batch", 0, 2, size), Pattern(size, 2));
  EXPECT_EQ(DiskSlot("batch", 0, 3, size), Pattern(size, 3));
  EXPECT_EQ(DiskHeader("batch").activeCount, 5u);
  EXPECT_EQ(DiskHeader("batch").changed, 0u);
  EXPECT_EQ(SvcEndContinuousRecordMode(handle), 0u);  // unmatched: depth stays 0
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, ReadsInContinuousModeFindTheLoggedRecords) {
  // With eight records and three entries most writes leave the cache during the batch, so the
  // reads below have to fetch them from the log. The pieces still hold older data.
  const uint32_t size = 12024;  // three cache entries
  uint64_t handle = Open("logread", size);
  uint32_t number = 0;
  for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  ASSERT_EQ(SvcBeginContinuousRecordMode(handle), 0u);
  for (uint32_t i = 0; i < 8; ++i)
    ASSERT_EQ(SvcWriteRecord(handle, i, Pattern(size, i).data()), 0u);
  // The second pass gives each record a newer version. A read that found the first version would
  // return Pattern(size, i) and fail.
  for (uint32_t i = 0; i < 8; ++i)
    ASSERT_EQ(SvcWriteRecord(handle, i, Pattern(size, i + 50).data()), 0u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Read(handle, i, size), Pattern(size, i + 50)) << i;
  std::vector<uint8_t> back(8 * size);
  ASSERT_EQ(SvcReadMultipleRecords(handle, 0, 8, back.data()), 0u);
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_TRUE(std::equal(back.begin() + i * size, back.begin() + (i + 1) * size,
                           Pattern(size, i + 50).begin()))
        << i;
  // Each record has one slot, overwritten in place.
  ASSERT_EQ(SvcFlushRecordCache(handle), 0u);
  // Eight slots of 12024 make 96192 bytes, although sixteen writes were made. A log that appended
  // each version would be twice as long.
  EXPECT_EQ(Bytes("logread.log").size(), 8u * size);
  ASSERT_EQ(SvcEndContinuousRecordMode(handle), 0u);
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(DiskSlot("logread", 0, i, size), Pattern(size, i + 50));
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, AFailedWriteBackIsReturnedAndTheRecordKept) {
  const uint32_t size = 12024;
  FailingWrites failing;
  platform::SetFiles(&failing);  // before the open: it follows the files it opens
  uint64_t handle = Open("evict", size);
  uint32_t number = 0;
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  ASSERT_EQ(SvcFlushRecordCache(handle), 0u);
  // Three changed records fill the cache, so reading a fourth has to write one of them back first.
  for (uint32_t i = 0; i < 3; ++i)
    ASSERT_EQ(SvcWriteRecord(handle, i, Pattern(size, i).data()), 0u);

  failing.Arm("evict - 000.dat");
  std::vector<uint8_t> record(size);
  EXPECT_NE(SvcReadRecord(handle, 3, record.data()), 0u);  // evicting record 0 fails
  // The flush returns 0 although its writes fail. A caller cannot take that status as proof that
  // the data are on disk; the records stay in the cache, and a later flush tries them again.
  EXPECT_EQ(SvcFlushRecordCache(handle), 0u);              // flush reports nothing...
  EXPECT_EQ(DiskSlot("evict", 0, 0, size), std::vector<uint8_t>(size, 0));
  failing.Disarm();
  // Disk still holds zeros for record 0, so this pattern can come only from the cache. Dropping
  // the record on the failed eviction would have lost the write.
  EXPECT_EQ(Read(handle, 0, size), Pattern(size, 0));  // ...and kept every record dirty
  EXPECT_EQ(SvcFlushRecordCache(handle), 0u);
  platform::SetFiles(nullptr);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(DiskSlot("evict", 0, i, size), Pattern(size, i));
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, AFailedCommitAbandonsTheBatch) {
  const uint32_t size = 1024;
  FailingWrites failing;
  platform::SetFiles(&failing);
  uint64_t handle = Open("commit", size);
  uint32_t number = 0;
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  ASSERT_EQ(SvcWriteRecord(handle, 1, Pattern(size, 1).data()), 0u);
  // The state before the batch must be on disk, since giving up the batch means going back to it.
  ASSERT_EQ(SvcFlushRecordCache(handle), 0u);

  ASSERT_EQ(SvcBeginContinuousRecordMode(handle), 0u);
  ASSERT_EQ(SvcWriteRecord(handle, 1, Pattern(size, 11).data()), 0u);
  // The batch changes a record, both counts and the free list, so the checks after the failure
  // cover each part that has to be undone.
  ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  ASSERT_EQ(SvcReleaseRecord(handle, 0), 0u);
  // The log itself cannot be written, so the batch never becomes committed. This is the opposite
  // of a failed apply, where the log is already complete and is kept.
  failing.Arm("commit.log");
  EXPECT_NE(SvcEndContinuousRecordMode(handle), 0u);
  failing.Disarm();
  EXPECT_FALSE(Exists("commit.log"));
  // The file and the handle are as they were before the batch.
  EXPECT_EQ(Read(handle, 1, size), Pattern(size, 1));
  EXPECT_EQ(Header(handle).activeCount, 3u);
  EXPECT_EQ(Header(handle).freeHead, SYSREC_NO_RECORD);
  // The batch had handed out record 3 and released 0. Both are undone, so allocation takes 3 again
  // and not 0.
  ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  EXPECT_EQ(number, 3u);
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
  EXPECT_EQ(DiskSlot("commit", 0, 1, size), Pattern(size, 1));
  EXPECT_EQ(DiskHeader("commit").activeCount, 4u);
}

// A commit whose log could not be flushed, before or after its commit
// record, is no commit: the reopened file is the old one, byte for byte.
TEST_F(RecordFileTest, AFailedFlushAtTheCommitFailsItAndTheOldFileStays) {
  const uint32_t size = 1024;
  uint64_t handle = Open("flush", size);
  uint32_t number = 0;
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  ASSERT_EQ(SvcWriteRecord(handle, 1, Pattern(size, 1).data()), 0u);
  ASSERT_EQ(SvcCloseRecordFile(handle), 0u);
  // The whole piece, header included, is kept, so even a changed flag or count left behind by a
  // failed commit would show.
  const std::vector<uint8_t> before = Bytes(PieceName("flush", 0));

  FailingWrites failing;
  platform::SetFiles(&failing);
  for (uint32_t passing : {0u, 1u}) {  // the flush before, then after the commit record
    SCOPED_TRACE(passing);
    handle = Open("flush", size);
    ASSERT_EQ(SvcBeginContinuousRecordMode(handle), 0u);
    ASSERT_EQ(SvcWriteRecord(handle, 1, Pattern(size, 11).data()), 0u);
    ASSERT_EQ(SvcReleaseRecord(handle, 2), 0u);
    failing.ArmFlush("flush.log", passing);
    EXPECT_NE(SvcEndContinuousRecordMode(handle), 0u);
    failing.Disarm();
    // In the second round the commit record has already been written. If the log stayed, the next
    // open could find it complete and apply a batch whose end was reported as failed.
    EXPECT_FALSE(Exists("flush.log"));
    EXPECT_EQ(Read(handle, 1, size), Pattern(size, 1));
    ASSERT_EQ(SvcCloseRecordFile(handle), 0u);
    EXPECT_TRUE(Bytes(PieceName("flush", 0)) == before);
    handle = Open("flush", size);
    EXPECT_EQ(Read(handle, 1, size), Pattern(size, 1));
    EXPECT_EQ(Header(handle).activeCount, 3u);
    ASSERT_EQ(SvcCloseRecordFile(handle), 0u);
  }
  // One failure for each round shows that the armed flush was reached both times and that the
  // errors came from there.
  EXPECT_EQ(failing.failures(), 2u);
}

TEST_F(RecordFileTest, AFailedApplyKeepsTheCommittedLogForTheNextAccess) {
  const uint32_t size = 1024;
  FailingWrites failing;
  platform::SetFiles(&failing);
  uint64_t handle = Open("apply", size);
  uint32_t number = 0;
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  ASSERT_EQ(SvcFlushRecordCache(handle), 0u);

  ASSERT_EQ(SvcBeginContinuousRecordMode(handle), 0u);
  ASSERT_EQ(SvcWriteRecord(handle, 2, Pattern(size, 2).data()), 0u);
  ASSERT_EQ(SvcReleaseRecord(handle, 1), 0u);
  // Writes to the log still work and writes to the piece fail, so the batch is committed but
  // cannot be applied.
  failing.Arm("apply - 000.dat");
  // A failure status from the outermost end does not always mean that the batch is lost: here it
  // is committed and will be applied later.
  EXPECT_NE(SvcEndContinuousRecordMode(handle), 0u);
  EXPECT_TRUE(Exists("apply.log"));
  EXPECT_EQ(Read(handle, 2, size), Pattern(size, 2));  // the handle sees the batch
  EXPECT_EQ(SvcFlushRecordCache(handle), 0u);          // still failing: nothing applied
  EXPECT_TRUE(Exists("apply.log"));
  // The flush before returned 0 with the piece untouched; the log still present is the sign that
  // work is left.
  EXPECT_EQ(DiskSlot("apply", 0, 2, size), std::vector<uint8_t>(size, 0));
  failing.Disarm();
  // The next flush or access to a piece applies the log first.
  EXPECT_EQ(SvcFlushRecordCache(handle), 0u);
  EXPECT_FALSE(Exists("apply.log"));
  EXPECT_EQ(DiskSlot("apply", 0, 2, size), Pattern(size, 2));
  EXPECT_EQ(DiskHeader("apply").freeHead, 1u);
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, OpenAppliesACommittedLogAndDeletesAnUncommittedOne) {
  const uint32_t size = 512;
  uint64_t handle = Open("replay", size);
  uint32_t number = 0;
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  ASSERT_EQ(SvcWriteRecord(handle, 0, Pattern(size, 0).data()), 0u);
  ASSERT_EQ(SvcCloseRecordFile(handle), 0u);

  // A process that committed its batch and ended before applying it:
  // keep a copy of the log as it stood at the commit.
  FailingWrites failing;
  platform::SetFiles(&failing);
  handle = Open("replay", size);
  ASSERT_EQ(SvcBeginContinuousRecordMode(handle), 0u);
  ASSERT_EQ(SvcWriteRecord(handle, 0, Pattern(size, 10).data()), 0u);
  ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  ASSERT_EQ(SvcWriteRecord(handle, number, Pattern(size, 13).data()), 0u);
  // Blocking the piece stops the end between commit and apply, the one moment when a complete log
  // exists on disk to be copied.
  failing.Arm("replay - 000.dat");
  EXPECT_NE(SvcEndContinuousRecordMode(handle), 0u);
  std::vector<uint8_t> committed = Bytes("replay.log");
  failing.Disarm();
  platform::SetFiles(nullptr);
  ASSERT_EQ(SvcCloseRecordFile(handle), 0u);  // applies it...
  ASSERT_FALSE(Exists("replay.log"));
  EXPECT_EQ(DiskSlot("replay", 0, 0, size), Pattern(size, 10));

  // ...and so does an open that finds the same log with the piece rolled back.
  std::vector<uint8_t> old = Pattern(size, 0);
  // Offset 1024 is slot 0, just behind the header. Only record 0 goes back to its old bytes, so
  // its content tells whether the open applied the log.
  WriteHost(PieceName("replay", 0), 1024, old.data(), old.size());
  machine_.MakeFile("C/db/replay.log", std::string(committed.begin(), committed.end()));
  handle = Open("replay", size);
  EXPECT_FALSE(Exists("replay.log"));
  EXPECT_EQ(Read(handle, 0, size), Pattern(size, 10));
  EXPECT_EQ(Read(handle, 3, size), Pattern(size, 13));
  EXPECT_EQ(Header(handle).activeCount, 4u);
  ASSERT_EQ(SvcCloseRecordFile(handle), 0u);

  // Cut short anywhere, the same log is an interrupted batch: deleted unread.
  const size_t cuts[] = {committed.size() - 1, committed.size() - 24, 3 * size + 100, 0};
  for (size_t cut : cuts) {
    WriteHost(PieceName("replay", 0), 1024, old.data(), old.size());
    machine_.MakeFile("C/db/replay.log", std::string(committed.begin(), committed.begin() + cut));
    handle = Open("replay", size);
    EXPECT_FALSE(Exists("replay.log")) << cut;
    // The old pattern shows that no part of the cut log was applied; a partial apply would leave a
    // mix of old and new records.
    EXPECT_EQ(Read(handle, 0, size), old) << cut;
    ASSERT_EQ(SvcCloseRecordFile(handle), 0u);
  }
}

TEST_F(RecordFileTest, AHeaderLeftChangedIsRebuiltFromTheRecords) {
  const uint32_t size = 512;
  uint64_t handle = Open("rebuild", size);
  uint32_t number = 0;
  // Records 0-12 handed out; 7 and 12 stay all zero.
  for (uint32_t i = 0; i < 13; ++i) {
    ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
    // These two read like slots that were never used. Record 12 is also the last one handed out,
    // so the records alone cannot show that it is live.
    if (i == 7 || i == 12) continue;
    ASSERT_EQ(SvcWriteRecord(handle, number, Pattern(size, i + 1).data()), 0u);
  }
  for (uint32_t free : {2u, 9u, 4u}) ASSERT_EQ(SvcReleaseRecord(handle, free), 0u);
  ASSERT_EQ(SvcCloseRecordFile(handle), 0u);

  // An interrupted process: the header went out changed, with counts and a
  // free list that the records no longer match (a loop through record 4).
  _tagSYSRECHDR header = DiskHeader("rebuild");
  // This flag is what makes the open distrust the counts. The false ones, 7 active and 6 free,
  // still add up to the 13 records handed out, and the rebuild relies on that sum for where the
  // used part ends.
  header.changed = 1;
  header.activeCount = 7;
  header.freeCount = 6;
  header.freeHead = 9;
  WriteHost(PieceName("rebuild", 0), 0, &header, sizeof(header));
  uint32_t loop[2] = {SYSREC_FREE_MARK, 4};
  // Record 4 starts at 1024 + 4 * 512 = 3072. It now links to itself, while the list from head 9
  // runs 9, 2, end and never reaches it, so the old links cannot be trusted to find the free
  // records.
  WriteHost(PieceName("rebuild", 0), 1024 + 4 * size, loop, sizeof(loop));

  // The capture has to exist before the open, which is when the rebuild is reported.
  TraceCapture trace({CRITICAL});
  handle = Open("rebuild", size);
  EXPECT_TRUE(trace.Contains("counts rebuilt"));
  _tagSYSRECHDR rebuilt = Header(handle);
  // Three of the 13 records carry the marker and the other 10 count as live, the all-zero 7 and 12
  // among them.
  EXPECT_EQ(rebuilt.activeCount, 10u);
  EXPECT_EQ(rebuilt.freeCount, 3u);
  EXPECT_EQ(rebuilt.extent, 1024u);
  EXPECT_EQ(rebuilt.changed, 0u);
  EXPECT_EQ(DiskHeader("rebuild").changed, 0u);
  std::vector<uint32_t> list = FreeList(handle, size);
  // Sorted because the test fixes which records are free, not the order in which the rebuild links
  // them.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<uint32_t>{2, 4, 9}));
  // Every free record comes back once, then the tail behind record 12,
  // which the header had counted.
  std::vector<uint32_t> handedOut;
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
    handedOut.push_back(number);
  }
  std::sort(handedOut.begin(), handedOut.end());
  // Had record 12 been taken for unused, the fourth allocation would give 12 and hand a live
  // record to a second owner.
  EXPECT_EQ(handedOut, (std::vector<uint32_t>{2, 4, 9, 13}));
  EXPECT_EQ(Read(handle, 11, size), Pattern(size, 12));
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, ClosingInsideContinuousModeLeavesTheFileAsBeforeTheBatch) {
  const uint32_t size = 1024;
  uint64_t handle = Open("abandon", size);
  uint32_t number = 0;
  ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  // This write is not flushed here, yet it outlives the dropped batch: a batch covers what follows
  // its begin, not changes still pending before it.
  ASSERT_EQ(SvcWriteRecord(handle, 0, Pattern(size, 1).data()), 0u);
  ASSERT_EQ(SvcBeginContinuousRecordMode(handle), 0u);
  ASSERT_EQ(SvcWriteRecord(handle, 0, Pattern(size, 2).data()), 0u);
  ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
  // Closing is not an end of the batch: the status is 0, but the logged changes are discarded and
  // not committed.
  ASSERT_EQ(SvcCloseRecordFile(handle), 0u);
  EXPECT_FALSE(Exists("abandon.log"));
  handle = Open("abandon", size);
  EXPECT_EQ(Read(handle, 0, size), Pattern(size, 1));
  EXPECT_EQ(Header(handle).activeCount, 1u);
  EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
}

TEST_F(RecordFileTest, FlushAllWritesEveryOpenFile) {
  uint64_t first = Open("one", 512);
  uint64_t second = Open("two", 1024);
  uint32_t number = 0;
  ASSERT_EQ(SvcAllocateRecord(first, &number), 0u);
  ASSERT_EQ(SvcAllocateRecord(second, &number), 0u);
  ASSERT_EQ(SvcWriteRecord(first, 0, Pattern(512, 1).data()), 0u);
  ASSERT_EQ(SvcWriteRecord(second, 0, Pattern(1024, 2).data()), 0u);
  // One call has to serve both files, each with its own record size and header, without being
  // given a handle.
  EXPECT_EQ(SvcFlushAllRecordCaches(), 0u);
  EXPECT_EQ(DiskSlot("one", 0, 0, 512), Pattern(512, 1));
  EXPECT_EQ(DiskSlot("two", 0, 0, 1024), Pattern(1024, 2));
  EXPECT_EQ(DiskHeader("one").activeCount, 1u);
  EXPECT_EQ(SvcCloseRecordFile(first), 0u);
  EXPECT_EQ(SvcCloseRecordFile(second), 0u);
}

TEST_F(RecordFileTest, BadOpensFailWithoutTouchingTheFile) {
  // A value that is not 0, so the check below proves that a failed open clears the caller's
  // handle.
  uint64_t handle = 7;
  // Four bytes cannot hold the marker and the link of a free record, which take eight.
  EXPECT_EQ(SvcOpenRecordFile(PATHDATABASE, "tiny", "", kOpenAlways, 0, 4, &handle), 36u);
  EXPECT_EQ(handle, 0u);
  // This open mode does not create, so a missing file is an error.
  EXPECT_EQ(SvcOpenRecordFile(PATHDATABASE, "missing", "", 0x003, 0, 512, &handle), 16u);
  EXPECT_EQ(SvcOpenRecordFile(PATHDATABASE, nullptr, "", kOpenAlways, 0, 512, &handle), 36u);

  // A header that is not a record file's.
  handle = Open("bad", 512);
  ASSERT_EQ(SvcCloseRecordFile(handle), 0u);
  _tagSYSRECHDR header = DiskHeader("bad");
  header.recordSize = 0;
  WriteHost(PieceName("bad", 0), 0, &header, sizeof(header));
  EXPECT_EQ(SvcOpenRecordFile(PATHDATABASE, "bad", "", kOpenAlways, 0, 512, &handle), 22u);
  // The zero size is still there: the open refuses the header and neither repairs nor rewrites it.
  EXPECT_EQ(DiskHeader("bad").recordSize, 0u);

  handle = Open("closed", 512);
  ASSERT_EQ(SvcCloseRecordFile(handle), 0u);
  // A closed handle is recognised and refused with 4, by a second close as well, so closing twice
  // does not release anything again.
  EXPECT_EQ(SvcReadRecord(handle, 0, &header), 4u);
  EXPECT_EQ(SvcCloseRecordFile(handle), 4u);
}

}  // namespace
