// The backup object's pool: entries handed to the sender and back, the
// queue figures, the caller's counts and the highest sequence id; and the
// header accessors whose errors name the object.
#include "ods++/client/y_ent_ods_vam_backup_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sup++/test/support/live_objects.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/library_machine.h"

namespace {

using ODS::YEntOdsVamBackupObject;

// The piece flow's operations answered; the pool's state reachable.
class TestObject : public YEntOdsVamBackupObject {
 public:
  using YEntOdsVamBackupObject::CheckThreadStatus;
  using YEntOdsVamBackupObject::EstablishLastPieceState;
  using YEntOdsVamBackupObject::InitializeQueues;
  using YEntOdsVamBackupObject::m_currentEntry;
  using YEntOdsVamBackupObject::m_getQueue;
  using YEntOdsVamBackupObject::m_highestSequenceId;
  using YEntOdsVamBackupObject::m_senderThread;
  using YEntOdsVamBackupObject::m_sendQueue;
  using YEntOdsVamBackupObject::m_writeQueue;

  // The entry count only sets the size of the pool. The pool itself does not exist until
  // InitializeQueues runs, so a test that touches the queues has to call that first.
  explicit TestObject(uint32_t entries) : YEntOdsVamBackupObject(entries) {}

  // No agent stands behind this object. Both pulls report that nothing more comes, and a test
  // supplies its pieces through StepTo alone.
  bool GetNextPiece() override { return false; }
  TQ::YString GetQueueStatus() override { return TQ::YString(); }

  // The object keeps a pointer into the caller's vector, so the vector must outlive the use of the
  // piece and must not be resized meanwhile. Later writes into its bytes change the current piece
  // in place.
  void StepTo(std::vector<uint8_t>& piece) {
    m_currentPiece = reinterpret_cast<_tagVAM_PIECE_HDR*>(piece.data());
    EstablishCurrentPieceState();
  }

 protected:
  bool GetNextPieces() override { return false; }
};

// Only the magic, type and size words are filled, at offsets 0, 4 and 8, and the rest is zero. The
// size must be at least 12, or the header copy would run past the vector.
std::vector<uint8_t> Piece(uint32_t type, uint32_t size) {
  std::vector<uint8_t> bytes(size, 0);
  const uint32_t header[3] = {VAM_PIECE_MAGIC, type, size};
  memcpy(bytes.data(), header, sizeof header);
  return bytes;
}

// The length is strlen, so the record holds the text without its NUL, and readers have to build
// their string from pointer and size.
TQ::YHeapPtr<unsigned char> Record(const char* text) {
  return TQ::YHeapPtr<unsigned char>(static_cast<const void*>(text),
                                     static_cast<uint32_t>(strlen(text)), "test record");
}

// An error is made by raising and catching one, so it carries the code as its original code, just
// as an error from a failed thread would.
TQ::YError Failure(uint32_t code) {
  return Thrown([code] { TQ::YRaise(CRITICAL, code, 0, __LINE__, "test", "test failure"); });
}

// The objects are counted before the test body and again after it. Everything a body declares has
// been destroyed by then, so an entry that is still referenced somewhere fails the test.
class YEntOdsVamBackupObjectTest : public LibrarySuite {
 protected:
  void SetUp() override { live_.Take(); }
  void TearDown() override { live_.ExpectNoneLeft(); }

  LiveObjects live_;
};

TEST_F(YEntOdsVamBackupObjectTest, EachRecordTravelsInAnEntryOfItsOwn) {
  // The default pool holds 32 entries: the two records below leave 30 of them free.
  TestObject object(YEntOdsVamBackupObject::DEFAULT_BUFFER_COUNT);
  object.InitializeQueues();
  object.AddFileByMetaData(Record("metadata"));
  object.AddFileByHash(Record("hash"));
  // A record does not stay behind in a partly filled current entry, where it would wait for more
  // data; it goes to the send queue at once.
  EXPECT_FALSE(object.m_currentEntry);
  // The pool is used last in, first out; the sender has not started.
  ASSERT_EQ(object.m_sendQueue.GetUsedCount(), 2u);
  // Free entries are counted on the get queue even though these two are used in the send queue,
  // because both queues draw on the one pool.
  EXPECT_EQ(object.m_getQueue.GetFreeCount(), 30u);
  // Used entries come out in the order they were put in, so the metadata record must be the first.
  const auto first = object.m_sendQueue.GetUsedEntry(true);
  const auto second = object.m_sendQueue.GetUsedEntry(true);
  EXPECT_EQ(first->m_entryType, YEntOdsVamBackupObject::ENTRY_TYPE_FILE_METADATA);
  EXPECT_EQ(std::string(static_cast<const char*>(first->GetVoidPtr()), first->Size()), "metadata");
  EXPECT_EQ(second->m_entryType, YEntOdsVamBackupObject::ENTRY_TYPE_FILE_HASH);
  EXPECT_EQ(std::string(static_cast<const char*>(second->GetVoidPtr()), second->Size()), "hash");
}

TEST_F(YEntOdsVamBackupObjectTest, AFailedSenderEndsTheWaitWithItsError) {
  // With a pool of one and that entry held here, AddFileByHash finds nothing free and has to wait.
  TestObject object(1);
  object.InitializeQueues();
  const auto held = object.m_getQueue.GetFreeEntry(true);
  // The abort comes before the call. Nothing in this test gives the held entry back, so the error
  // is what ends the wait.
  object.m_sendQueue.Abort(Failure(1234));
  EXPECT_EQ(Thrown([&] { object.AddFileByHash(Record("x")); }).GetOriginalCcode(), 1234u);
  // The queue's abort wakes the wait as the sender ends; once it has
  // ended, the error stays until the thread runs again.
  EXPECT_EQ(Thrown([&] { object.m_senderThread.WaitForCompletion(); }).GetOriginalCcode(), 1234u);
  EXPECT_EQ(Thrown([&] { object.CheckThreadStatus(); }).GetOriginalCcode(), 1234u);
}

TEST_F(YEntOdsVamBackupObjectTest, QueueFigures) {
  TestObject object(32);
  // Before the pool is built the totals are 0, and the percentages must come out as 0 instead of
  // dividing by them.
  EXPECT_EQ(object.GetObjectQueueTotalCount(), 0u);
  EXPECT_EQ(object.GetObjectQueueUsedPercent(), 0u);
  EXPECT_EQ(object.GetWriteQueueUsedPercent(), 0u);
  object.InitializeQueues();
  // The write queue has its own fixed 500 buffers, whatever entry count the constructor was given.
  EXPECT_EQ(object.GetWriteQueueTotalCount(), 500u);
  EXPECT_EQ(object.GetWriteQueueUsedCount(), 0u);
  // Sixteen used, in either queue or in the caller's hand.
  for (int i = 0; i < 8; ++i)
    object.m_getQueue.PutUsedEntry(object.m_getQueue.GetFreeEntry(true), false);
  for (int i = 0; i < 8; ++i)
    object.m_sendQueue.PutUsedEntry(object.m_getQueue.GetFreeEntry(true), false);
  // Eight entries in each queue make 16 used of 32, which is 50 percent. The total stays 32
  // because moving an entry between the queues neither adds nor loses one.
  EXPECT_EQ(object.GetObjectQueueTotalCount(), 32u);
  EXPECT_EQ(object.GetObjectQueueUsedCount(), 16u);
  EXPECT_EQ(object.GetObjectQueueUsedPercent(), 50u);
  // Used entries that were never given a size add nothing to the memory figure.
  EXPECT_EQ(object.GetObjectQueueMemorySize(), 0u);

  auto entry = object.m_getQueue.GetFreeEntry(true);
  entry->Resize(100, false);
  object.m_sendQueue.PutUsedEntry(entry, false);
  // The figure is compared with the entry's own Size(false) and not with the 100 asked for, so the
  // test holds whatever amount Resize sets aside.
  EXPECT_EQ(object.GetObjectQueueMemorySize(), entry->Size(false));
  EXPECT_EQ(object.GetObjectQueueTotalCount(), 32u);

  // A second initialisation builds a new pool.
  object.InitializeQueues();
  // The 17 used entries of the old pool are not carried over: the total is 32 again, not 64, and
  // none count as used, although this test still holds one of them.
  EXPECT_EQ(object.GetObjectQueueTotalCount(), 32u);
  EXPECT_EQ(object.GetObjectQueueUsedCount(), 0u);
}

TEST_F(YEntOdsVamBackupObjectTest, CountsAddToTheStatistics) {
  TestObject object(4);
  // 516 bytes hold the whole statistics block, so each offset written below lies inside the piece.
  std::vector<uint8_t> stats = Piece(VAM_PIECE_TYPE_INFO_STATS, 516);
  const uint64_t unchanged = 10, first = 100, second = 200, entry = 150;
  memcpy(&stats[84], &unchanged, 8);
  memcpy(&stats[228], &first, 8);
  memcpy(&stats[236], &second, 8);
  memcpy(&stats[244], &entry, 8);
  // The step takes the figures over from the piece, so the bytes have to be filled before it.
  object.StepTo(stats);
  object.AddUnchangedCount(5);
  object.AddChangedCount(3);
  object.AddChangedCount(4);
  // The caller's counts are added to what the agent reported: 10 + 5 = 15 unchanged. The changed
  // count starts from 0 in the piece and adds up to 3 + 4 = 7.
  EXPECT_EQ(object.GetCountUnchanged(), 15u);
  EXPECT_EQ(object.GetCountChanged(), 7u);
  EXPECT_EQ(object.GetCurrentUsnRangeFirst(), 100u);
  EXPECT_EQ(object.GetCurrentUsnRangeSecond(), 200u);
  EXPECT_EQ(object.GetCurrentUsnEntry(), 150u);
}

TEST_F(YEntOdsVamBackupObjectTest, HighestSequenceIdOnlyGrows) {
  TestObject object(4);
  // Without a piece there is no sequence id to take, and the call must return without an error.
  object.EstablishLastPieceState();  // no current piece
  std::vector<uint8_t> piece = Piece(VAM_PIECE_TYPE_DATA_END, 150);
  object.StepTo(piece);
  // The sequence id at offset 40 is rewritten in place. After 7, the ids 3 and 0 must not pull the
  // highest value down.
  for (uint64_t id : {0ull, 7ull, 3ull, 0ull}) {
    memcpy(&piece[40], &id, 8);
    object.EstablishLastPieceState();
  }
  EXPECT_EQ(object.m_highestSequenceId, 7u);
  // All bits set is simply the largest id here, not a mark for "none". A signed comparison would
  // take it for -1 and keep the 7.
  const uint64_t top = ~0ull;
  memcpy(&piece[40], &top, 8);
  object.EstablishLastPieceState();
  EXPECT_EQ(object.m_highestSequenceId, top);
}

TEST_F(YEntOdsVamBackupObjectTest, FlushPieceDataQueue) {
  TestObject object(4);
  object.InitializeQueues();
  // Flushing an empty queue returns at once.
  object.FlushPieceDataQueue();
  object.m_writeQueue.PutUsedEntry(object.m_writeQueue.GetFreeEntry(true), false);
  EXPECT_EQ(object.GetWriteQueueUsedPercent(), 0u);  // 1 of 500
  // One entry is still used and nothing in this test gives it back, so the flush can end only
  // through the abort, with the abort's error.
  object.m_writeQueue.Abort(Failure(4321));
  EXPECT_EQ(Thrown([&] { object.FlushPieceDataQueue(); }).GetOriginalCcode(), 4321u);
}

TEST_F(YEntOdsVamBackupObjectTest, HeaderAccessorsNameTheObjectInTheirErrors) {
  TestObject object(4);
  const YEntOdsVamBackupObject& reader = object;
  struct Accessor {
    const char* function;
    std::function<void()> call;
  };
  // These accessors check for the piece themselves, so the error carries the name of the one that
  // was called.
  const Accessor own[] = {
      {"GetPieceType", [&] { reader.GetPieceType(); }},
      {"GetPieceGroupId", [&] { reader.GetPieceGroupId(); }},
      {"GetPieceFlags", [&] { reader.GetPieceFlags(); }},
      {"GetPieceSubGroupId", [&] { reader.GetPieceSubGroupId(); }},
      {"IsPieceAssociated", [&] { reader.IsPieceAssociated(); }},
      {"GetPieceSequenceId", [&] { reader.GetPieceSequenceId(); }},
      {"GetPieceString", [&] { reader.GetPieceString(); }},
  };
  // No current piece: expected (24, 36).
  for (const Accessor& accessor : own) {
    const TQ::YError error = Thrown(accessor.call);
    EXPECT_EQ(error.GetOriginalCcode(), 36u) << accessor.function;
    // A missing piece is reported as SUP_EXC. The piece that is too short, further down, is
    // CRITICAL with the same code 36, so the mask tells the two apart.
    EXPECT_EQ(error.GetMessageMask(), uint32_t{SUP_EXC}) << accessor.function;
    EXPECT_EQ(std::string(error.GetFunction()),
              std::string("ODS::YEntOdsVamBackupObject::") + accessor.function);
  }
  // These four reach the piece through a shared helper of the base class, and it is the helper's
  // name that ends up in the error.
  const Accessor base[] = {
      {"GetPieceDatabaseId", [&] { reader.GetPieceDatabaseId(); }},
      {"GetPieceOffset", [&] { reader.GetPieceOffset(); }},
      {"GetDataHash_Size", [&] { reader.GetDataHash_Size(); }},
      {"SkipData", [&] { object.SkipData(); }},
  };
  for (const Accessor& accessor : base)
    EXPECT_STREQ(Thrown(accessor.call).GetFunction(), "ODS::YEntOdsVamObject::GetCurrentPiece")
        << accessor.function;

  // The same fields as the base's.
  std::vector<uint8_t> piece = Piece(VAM_PIECE_TYPE_DATA_END, 150);
  const uint32_t group = 11, flags = 0x1, subGroup = 12;
  // An association with only its low 32 bits set is still an association, so the check has to look
  // at all 64 bits.
  const uint64_t sequence = 13, association = 0xFFFFFFFFull;
  memcpy(&piece[16], &group, 4);
  memcpy(&piece[20], &flags, 4);
  memcpy(&piece[24], &subGroup, 4);
  memcpy(&piece[32], &association, 8);
  memcpy(&piece[40], &sequence, 8);
  object.StepTo(piece);
  EXPECT_EQ(reader.GetPieceType(), VAM_PIECE_TYPE_DATA_END);
  EXPECT_EQ(reader.GetPieceGroupId(), 11u);
  EXPECT_EQ(static_cast<const ODS::YEntOdsVamObject&>(object).GetPieceGroupId(), 11u);
  EXPECT_EQ(reader.GetPieceFlags(), 1u);
  EXPECT_EQ(reader.GetPieceSubGroupId(), 12u);
  EXPECT_TRUE(reader.IsPieceAssociated());
  EXPECT_EQ(reader.GetPieceSequenceId(), 13u);
  // rfind from position 0 tests for a prefix, which leaves the text after the flags open.
  EXPECT_EQ(std::string(reader.GetPieceString()).rfind("data-end:Size-150:Flags-1", 0), 0u);

  // A piece that ends inside the header: its own fields read, the others
  // are (CRITICAL, 36) naming the accessor.
  std::vector<uint8_t> shortPiece = Piece(VAM_PIECE_TYPE_DATA_END, 24);
  object.StepTo(shortPiece);
  // The flags fill bytes 20 to 23, so a 24-byte piece just holds them, while the sequence id at
  // offset 40 lies beyond its end.
  EXPECT_EQ(reader.GetPieceFlags(), 0u);
  const TQ::YError beyond = Thrown([&] { reader.GetPieceSequenceId(); });
  EXPECT_EQ(beyond.GetOriginalCcode(), 36u);
  EXPECT_EQ(beyond.GetMessageMask(), uint32_t{CRITICAL});
  EXPECT_STREQ(beyond.GetFunction(), "ODS::YEntOdsVamBackupObject::GetPieceSequenceId");
  EXPECT_STREQ(Thrown([&] { reader.GetPieceString(); }).GetFunction(),
               "ODS::YEntOdsVamBackupObject::GetPieceString");
}

}  // namespace
