// The restore object without an agent: its queues, the pieces its data
// streams become (layouts, numbering, hashes, the data processor's
// failures) and the walk over queued replies.
#include "ods++/client/y_ent_ods_vam_restore_object.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win_path.h"
#include "sup++/test/support/live_objects.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/library_machine.h"

namespace {

using ODS::YEntOdsVamRestoreObject;

// "abc": MD5 then SHA-1.
const char kAbcHash[] = "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d";

// The cast to unsigned char matters: toupper is undefined for a negative char other than EOF.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// The object as Open leaves it, with the data processor running and no
// send thread, so that built pieces stay on the send queue.
class TestObject : public YEntOdsVamRestoreObject {
 public:
  using YEntOdsVamRestoreObject::GetNextPieces;
  using YEntOdsVamRestoreObject::InitializeQueues;
  using YEntOdsVamRestoreObject::IsCurrentDataBeginDeDupeable;
  using YEntOdsVamRestoreObject::m_currentGroup;
  using YEntOdsVamRestoreObject::m_dataQueue;
  using YEntOdsVamRestoreObject::m_getQueue;
  using YEntOdsVamRestoreObject::m_sendQueue;

  explicit TestObject(uint32_t maxSortCount = DEFAULT_MAX_PIECE_SORT_COUNT)
      : YEntOdsVamRestoreObject(DEFAULT_BUFFER_COUNT, maxSortCount) {}

  // Does by hand what these tests need from Open. m_newGroup makes the first data-begin open a
  // group (flag 1 at offset 20), and the queues are filled before the thread starts.
  void StartProcessor() {
    m_newGroup = true;
    InitializeQueues();
    m_dataProcessorThread.Start();
  }

  // The pieces queued for the agent, in order, taken off the queue.
  std::vector<std::vector<uint8_t>> TakeSent() {
    std::vector<std::vector<uint8_t>> out;
    // An empty queue yields a null piece, which ends the loop. The bytes are copied out before the
    // buffer returns to the free list, because a later piece may reuse it.
    while (PiecePtr piece = m_sendQueue.PopUsedEntry(true)) {
      const auto* bytes = static_cast<const uint8_t*>(piece->GetVoidPtr());
      out.emplace_back(bytes, bytes + piece->Size());
      m_sendQueue.PutFreeEntry(piece, true);
    }
    return out;
  }
};

template <typename T>
T At(const std::vector<uint8_t>& piece, size_t offset) {
  // memcpy rather than a pointer cast, since fields need not be aligned for their type: the 64-bit
  // data size sits at offset 76, which is no multiple of 8.
  T value;
  EXPECT_LE(offset + sizeof value, piece.size());
  memcpy(&value, piece.data() + offset, sizeof value);
  return value;
}

// Reads up to the terminating zero, so the offset must point at zero-terminated text inside the
// piece.
std::string TextAt(const std::vector<uint8_t>& piece, size_t offset) {
  return std::string(reinterpret_cast<const char*>(piece.data() + offset));
}

// The length leaves out the string's terminating zero, so "abc" gives the 3 bytes that kAbcHash
// covers.
TQ::YHeapPtr<unsigned char> Bytes(const std::string& text) {
  return TQ::YHeapPtr<unsigned char>(static_cast<const void*>(text.data()),
                                     static_cast<uint32_t>(text.size()), "test data");
}

class YEntOdsVamRestoreObjectTest : public LibrarySuite {
 protected:
  // The baseline of live objects is taken last, so that neither the directory set-up nor the
  // handle table's growth counts as a leak.
  void SetUp() override {
    dir_ = LibraryMachine::root() / "files";
    std::filesystem::create_directories(dir_);
    // The first open file grows the handle table for good.
    {
      // The inner scope closes this file before the baseline is taken; otherwise its handle would
      // be part of the count.
      TQ::YFile warmUp;
      warmUp.OpenForRead(File("warm-up", ""));
    }
    live_.Take();
  }
  // Runs after the test body's locals are destroyed, so a TestObject and its thread must have
  // released everything by now.
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    live_.ExpectNoneLeft();
  }

  TQ::YString File(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the path is handed out. Binary mode keeps the byte count exact.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return Path(name);
  }
  // Only builds the name and creates nothing, which the "missing" case below depends on.
  TQ::YString Path(const std::string& name) {
    return TQ::YString(platform::ToWindowsPath((dir_ / name).string()).c_str());
  }

  std::filesystem::path dir_;
  LiveObjects live_;
};

TEST_F(YEntOdsVamRestoreObjectTest, InitializeQueuesFillsTheQueues) {
  TestObject object;
  // Asked before the queues have any buffers, so a total of zero must give 0 percent rather than a
  // division by zero.
  EXPECT_EQ(object.GetObjectQueueUsedPercent(), 0u);
  object.InitializeQueues();
  EXPECT_EQ(object.m_sendQueue.GetFreeCount(), 90u);
  EXPECT_EQ(object.m_getQueue.GetFreeCount(), 90u);
  EXPECT_EQ(object.m_dataQueue.GetFreeCount(), 100u);
  EXPECT_EQ(std::string(object.GetQueueStatus()),
            "Send queue [T:90 F:90 U:0]Get queue [T: 90 F:90 U:0]");
  for (int i = 0; i < 45; ++i)
    object.m_sendQueue.PutUsedEntry(object.m_sendQueue.GetFreeEntry(true), false);
  EXPECT_EQ(object.GetObjectQueueUsedCount(), 45u);
  EXPECT_EQ(object.GetObjectQueueTotalCount(), 90u);
  // 45 used of 90 is 50 percent. Only the send queue counts: with the get queue's 90 buffers in
  // the total the result would be 25.
  EXPECT_EQ(object.GetObjectQueueUsedPercent(), 50u);
  EXPECT_FALSE(object.IsRebootRequired());
}

TEST_F(YEntOdsVamRestoreObjectTest, PieceLayouts) {
  TestObject object;
  object.StartProcessor();
  const uint64_t dataSize = 3;
  object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, dataSize, 1, 7, nullptr);
  object.WriteDataData(kAbcHash, Bytes("abc"));
  // Passing false keeps group 1 open, so the second stream becomes sub-group 2 of the same group;
  // the true further down closes the group.
  object.SignalDataEnd(false);
  object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, dataSize, 4, 8, "abc");
  object.WriteDataPath(kAbcHash, File("a", "abc"));
  object.SignalDataEnd(true);
  // Nothing waits here: the test relies on SignalDataEnd returning only after the data processor
  // has queued the file's piece. Each of the two streams gives a data-begin, a data piece and a
  // data-end.
  const auto sent = object.TakeSent();
  ASSERT_EQ(sent.size(), 6u);

  // Every piece is signed; a data stream's pieces share its group words.
  for (const auto& piece : sent) {
    EXPECT_EQ(At<uint32_t>(piece, 0), VAM_PIECE_MAGIC);
    EXPECT_EQ(At<uint32_t>(piece, 8), piece.size());
    EXPECT_EQ(At<uint32_t>(piece, 16), 1u);
  }
  // 88 bytes come before the name, and a null name still takes its terminating zero: 88 + 0 + 1 =
  // 89.
  EXPECT_EQ(sent[0].size(), 89u);
  EXPECT_EQ(At<uint32_t>(sent[0], 4), 0u);
  EXPECT_EQ(At<uint64_t>(sent[0], 76), 3u);
  EXPECT_EQ(At<uint32_t>(sent[0], 84), 0u);
  EXPECT_EQ(At<uint32_t>(sent[0], 20), 1u);  // opens the group
  EXPECT_EQ(At<uint32_t>(sent[0], 28), 7u);
  EXPECT_EQ(At<uint32_t>(sent[0], 52), 1u);

  EXPECT_EQ(sent[3].size(), 92u);
  // The name length counts the terminating zero, 3 + 1 = 4, which also gives the size 88 + 4 = 92.
  // For the null name above, the length is 0 although the zero byte is there.
  EXPECT_EQ(At<uint32_t>(sent[3], 84), 4u);
  EXPECT_EQ(TextAt(sent[3], 88), "abc");
  EXPECT_EQ(At<uint32_t>(sent[3], 20), 0u);
  EXPECT_EQ(At<uint32_t>(sent[3], 24), 2u);

  // From memory and from a file: length + 155, the hash at 80, the data at
  // 154; only the file-fed piece counts the stream's offset.
  for (size_t i : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(i);
    const auto& data = sent[i];
    // 154 bytes before the data, 3 of data and 1 after it. The hash text takes 72 characters from
    // offset 80, so its terminating zero is at 152.
    ASSERT_EQ(data.size(), 158u);
    EXPECT_EQ(At<uint32_t>(data, 4), uint32_t{VAM_PIECE_TYPE_DATA_DATA});
    EXPECT_EQ(At<uint32_t>(data, 76), 3u);
    EXPECT_EQ(TextAt(data, 80), kAbcHash);
    EXPECT_EQ(std::string(data.begin() + 154, data.begin() + 157), "abc");
    // The 7 and 8 given to SignalDataBegin do not carry over to the data pieces.
    EXPECT_EQ(At<uint32_t>(data, 28), 0u);
    // Zero for the file-fed piece too, as it is the first of its stream; the next test shows the
    // offset growing.
    EXPECT_EQ(At<uint64_t>(data, 64), 0u);
    EXPECT_EQ(At<uint32_t>(data, 52), i == 1 ? 1u : 4u);
    EXPECT_EQ(At<uint32_t>(data, 24), i == 1 ? 1u : 2u);
  }
  for (size_t i : {size_t{2}, size_t{5}}) {
    EXPECT_EQ(sent[i].size(), 150u);
    EXPECT_EQ(At<uint32_t>(sent[i], 4), uint32_t{VAM_PIECE_TYPE_DATA_END});
  }
  EXPECT_EQ(At<uint32_t>(sent[2], 20), 0u);
  EXPECT_EQ(At<uint32_t>(sent[5], 20), 2u);  // group end
}

TEST_F(YEntOdsVamRestoreObjectTest, SequenceIdsFollowTheCallsAcrossGroups) {
  // With 2 the group is handed over in mid-stream; with 5000 the three files stay together until
  // SignalDataEnd. The pieces must come out the same either way.
  for (uint32_t sortCount : {2u, 5000u}) {
    SCOPED_TRACE(sortCount);
    TestObject object(sortCount);
    object.StartProcessor();
    const uint64_t dataSize = 9;
    object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, dataSize, 1, 0, nullptr);
    object.WriteDataPath(kAbcHash, File("1", "abc"));
    object.WriteDataPath(kAbcHash, File("2", "abc"));
    // The second file filled a group of two, which went to the processor.
    if (sortCount == 2) {
      EXPECT_TRUE(object.m_currentGroup && object.m_currentGroup->empty());
    } else {
      EXPECT_EQ(object.m_currentGroup->size(), 2u);
    }
    object.WriteDataPath(kAbcHash, File("3", "abc"));
    object.SignalDataEnd(false);
    const auto sent = object.TakeSent();
    ASSERT_EQ(sent.size(), 5u);
    // The data-begin has id 0, the three files 1 to 3 and the data-end 4, in the order of the
    // calls.
    for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(At<uint64_t>(sent[i], 40), i);
    // The file-fed offsets run on through the stream.
    EXPECT_EQ(At<uint64_t>(sent[2], 64), 3u);
    // Three files of 3 bytes start at 0, 3 and 6.
    EXPECT_EQ(At<uint64_t>(sent[3], 64), 6u);
  }
}

TEST_F(YEntOdsVamRestoreObjectTest, GroupsAndSubGroups) {
  TestObject object;
  object.StartProcessor();
  const uint64_t dataSize = 0;
  // {group id, flags, sub-group id} of each data-begin after the end
  // before it.
  struct Case {
    // The cases build on one another, as a single object runs through them all: reordering them
    // changes the expected ids. The starting point is group 1, sub-group 1.
    bool groupEnd;
    uint32_t group, flags, subGroup;
  } cases[] = {{false, 1, 0, 2}, {true, 2, 1, 1}, {false, 2, 0, 2}, {true, 3, 1, 1}};
  object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, dataSize, 1, 0, nullptr);
  // Drops the first data-begin, so that each round below finds exactly two pieces: the data-end
  // and the data-begin after it.
  object.TakeSent();
  for (const Case& c : cases) {
    object.SignalDataEnd(c.groupEnd);
    object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, dataSize, 1, 0, nullptr);
    const auto sent = object.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    const auto& begin = sent.back();
    EXPECT_EQ(At<uint32_t>(begin, 16), c.group);
    EXPECT_EQ(At<uint32_t>(begin, 20), c.flags);
    EXPECT_EQ(At<uint32_t>(begin, 24), c.subGroup);
  }
}

TEST_F(YEntOdsVamRestoreObjectTest, MemoryHashIgnoresCaseAndTheComputedTextTravels) {
  TestObject object;
  object.StartProcessor();
  const uint64_t dataSize = 3;
  object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, dataSize, 1, 0, nullptr);
  object.WriteDataData(Upper(kAbcHash).c_str(), Bytes("abc"));
  // Data in memory is checked within the call itself, so the mismatch is thrown here and not by a
  // later call.
  const TQ::YError error = Thrown([&] { object.WriteDataData(kAbcHash, Bytes("abd")); });
  EXPECT_EQ(error.GetCcode(), 12017u);
  // The object stays usable.
  object.SignalDataEnd(false);
  const auto sent = object.TakeSent();
  // Data-begin, one data piece and data-end: the rejected "abd" left nothing on the queue.
  ASSERT_EQ(sent.size(), 3u);
  // The hash went in as upper case, yet the piece carries the lower-case text.
  EXPECT_EQ(TextAt(sent[1], 80), kAbcHash);
}

// A file-held piece that cannot be sent ends the data processor; the next
// call rethrows its error and nothing of the file was queued.
TEST_F(YEntOdsVamRestoreObjectTest, FileFailuresReachTheNextCall) {
  struct Case {
    const char* name;
    // 0 stands for a failure whose exact code is not pinned down; the check then asks only for a
    // non-zero one.
    uint32_t code;
  } cases[] = {{"upper-case hash", 12017}, {"missing", 0}, {"sparse 5 GiB", 36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, since the failure ends its data processor.
    TestObject object;
    object.StartProcessor();
    TQ::YString hash(kAbcHash);
    TQ::YString path;
    if (std::string(c.name) == "upper-case hash") {
      // Unlike the check on memory data, the one on files is case-sensitive, so the right hash in
      // upper case fails.
      hash = Upper(kAbcHash).c_str();
      path = File("upper", "abc");
    } else if (std::string(c.name) == "missing") {
      path = Path("missing");
    } else {
      File("sparse", "");
      // 5 GiB is 5368709120 bytes, more than a 32-bit length can hold. Resizing sets the length
      // without writing the data, and the uint64_t keeps the shift from overflowing.
      std::filesystem::resize_file(dir_ / "sparse", uint64_t{5} << 30);
      path = Path("sparse");
    }
    const uint64_t dataSize = 3;
    object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, dataSize, 1, 0, nullptr);
    // Only queues the path, so it returns normally even for a file that does not exist.
    object.WriteDataPath(hash, path);
    const TQ::YError error = Thrown([&] { object.SignalDataEnd(false); });
    if (c.code != 0) {
      EXPECT_EQ(error.GetCcode(), c.code);
    } else {
      EXPECT_NE(error.GetCcode(), 0u);
    }
    EXPECT_EQ(object.TakeSent().size(), 1u);  // the data-begin alone
    // The error is kept after being thrown once: a further call reports the same code.
    EXPECT_EQ(Thrown([&] { object.FlushDataQueue(true); }).GetCcode(), error.GetCcode());
  }
}

TEST_F(YEntOdsVamRestoreObjectTest, DeDupeableDataBegins) {
  // The answer depends on the pair, not on either value alone: type 1 needs stream type 1, while
  // types 2 and 5 need stream type 0.
  struct Case {
    VAM_DATA_TYPES dataType;
    uint32_t streamType;
    bool dedupeable;
  } cases[] = {{VAM_DATA_TYPES(1), 1, true},  {VAM_DATA_TYPES(1), 0, false},
               {VAM_DATA_TYPES(2), 0, true},  {VAM_DATA_TYPES(5), 0, true},
               {VAM_DATA_TYPES(2), 1, false}, {VAM_DATA_TYPES(3), 0, false}};
  TestObject object;
  object.StartProcessor();
  // Before the first data-begin there is no current stream, and the answer is false.
  EXPECT_FALSE(object.IsCurrentDataBeginDeDupeable());
  const uint64_t dataSize = 0;
  for (const Case& c : cases) {
    object.SignalDataBegin(c.dataType, dataSize, c.streamType, 0, nullptr);
    EXPECT_EQ(object.IsCurrentDataBeginDeDupeable(), c.dedupeable)
        << c.dataType << " " << c.streamType;
  }
}

// Fills in only the first three header words and leaves the rest zero; size must be at least 12 to
// hold them.
std::vector<uint8_t> Piece(uint32_t type, uint32_t size) {
  std::vector<uint8_t> bytes(size, 0);
  const uint32_t header[3] = {VAM_PIECE_MAGIC, type, size};
  memcpy(bytes.data(), header, sizeof header);
  return bytes;
}

TEST_F(YEntOdsVamRestoreObjectTest, GetNextPieceWalksTheQueuedReplies) {
  TestObject object;
  object.InitializeQueues();
  // With nothing queued the call returns false instead of waiting for a reply.
  EXPECT_FALSE(object.GetNextPiece());

  std::vector<uint8_t> reply;
  for (uint32_t type : {8u, 7u, 9u}) {
    // The middle piece differs in length, so the walk has to step by each header's size: the
    // pieces start at 0, 100 and 616 of 716 bytes.
    const auto piece = Piece(type, type == 7 ? 516 : 100);
    reply.insert(reply.end(), piece.begin(), piece.end());
  }
  auto buffer = object.m_getQueue.GetFreeEntry(true);
  buffer->CopyAndResize(reply.data(), static_cast<uint32_t>(reply.size()));
  // Stands in for the getter: all three pieces arrive as one used buffer.
  object.m_getQueue.PutUsedEntry(buffer, false);

  for (uint32_t type : {8u, 7u, 9u}) {
    ASSERT_TRUE(object.GetNextPiece());
    EXPECT_EQ(uint32_t{object.GetPieceType()}, type);
  }
  // The call that finds no further piece ends the walk; after it the buffer must be back on the
  // free list, making 90 again.
  EXPECT_FALSE(object.GetNextPiece());
  EXPECT_TRUE(object.m_getQueue.IsInFreeList(buffer));
  EXPECT_EQ(object.m_getQueue.GetFreeCount(), 90u);
}

}  // namespace
