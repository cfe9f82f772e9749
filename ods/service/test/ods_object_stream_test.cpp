// The class layer's object stream (ODS::YEntOdsObject) against the object
// data stream module in this process and a class driver of the test's own:
// calls before an open, an open without buffers, the end of a stream, the
// transfer thread's failures reaching the program, the counters, and the
// object's lifecycle on the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ods++/client/y_ent_ods_object.h"
#include "ods++/test/support/vam_test_job.h"
#include "ods/service/test/support/object_suite.h"
#include "sup++/test/support/thrown.h"
#include "sup/file/attribute_buffer.h"
#include "sup/trace/trace.h"

namespace {

constexpr uint32_t kMiB = 1 << 20;

// Waits, bounded, until the stream's transfer thread has ended.
bool ThreadEnded(const ODS::YEntOdsObject& stream) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (stream.IsThreadActive()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Run in another mode, which only a caller of the thread itself can ask.
class ModeStream : public ODS::YEntOdsObject {
 public:
  void RunInMode(uint32_t mode) {
    SetMode(mode);
    Start();
  }
};

class OdsObjectStreamTest : public ObjectSuite {
 protected:
  void SetUp() override {
    ObjectSuite::SetUp();
    ScriptBvrOptions(*catalog_);
    // The suite's own job object and ticket, which the service checks.
    streamJob_ = std::make_unique<VamTestJob>(TQ::YConnection(conn_), DTB::YObjId(job_),
                                              _tagDTBTKT{1, 2, 3, 4});
  }
  void TearDown() override {
    streamJob_.reset();
    ObjectSuite::TearDown();
  }
  static DTB::YEntPath PathTo(uint32_t classId) {
    const std::vector<uint8_t> bytes = PathOf({1027, classId});
    DTB::YEntPath path;
    path = reinterpret_cast<const _tagDTBPATH_HDR*>(bytes.data());
    return path;
  }
  void Open(ODS::YEntOdsObject& stream, uint32_t mode, uint32_t classId,
            uint32_t buffers = ODS::YEntOdsObject::DEFAULT_BUFFER_COUNT) {
    stream.Open(streamJob_.get(), mode, 0, 0, 0, PathTo(classId), buffers);
  }
  // Bytes of a stream: byte i of stream s is (i / 7 + s) * 31.
  static std::vector<uint8_t> Bytes(size_t size, uint32_t s) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t((i / 7 + s) * 31);
    return bytes;
  }
  // Every buffer up to the error that ends the reads, the payloads of the
  // data streams appended.
  static TQ::YError ReadAll(ODS::YEntOdsObject& stream, std::vector<uint8_t>* data,
                            uint32_t* buffers = nullptr) {
    TQ::YIoBuffer buffer;
    for (uint32_t n = 0;; ++n) {
      try {
        stream.Read(buffer);
      } catch (const TQ::YError& error) {
        if (buffers) *buffers = n;
        return error;
      }
      if (buffer.GetLogicalStreamId() != 0)
        data->insert(data->end(), buffer.GetDataPtr(), buffer.GetDataPtr() + buffer.GetCmpSize());
    }
  }

  std::unique_ptr<VamTestJob> streamJob_;
};

TEST_F(OdsObjectStreamTest, ReadsAndWritesBeforeAnOpenThrow3002AndLeaveTheQueue) {
  ODS::YEntOdsObject stream;
  TQ::YIoBuffer buffer;
  for (auto call : {std::function<void()>([&] { stream.Read(buffer); }),
                    std::function<void()>([&] { stream.Write(buffer); })}) {
    const TQ::YError error = Thrown(call);
    EXPECT_EQ(error.GetCcode(), 3002u);
    EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  }
  EXPECT_STREQ(Thrown([&] { stream.Read(buffer); }).GetFunction(), "ODS::YEntOdsObject::Read");
  EXPECT_STREQ(Thrown([&] { stream.Write(buffer); }).GetFunction(), "ODS::YEntOdsObject::Write");
  EXPECT_EQ(stream.GetBufferTotalCount(), 0u);
  EXPECT_EQ(stream.GetBufferUsedCount(), 0u);
  EXPECT_EQ(stream.GetBufferUsedPercent(), 0u);
}

TEST_F(OdsObjectStreamTest, AnOpenWithoutBuffersOpensOnTheServiceAndStartsNothing) {
  FakeDriver driver({30});
  ODS::YEntOdsObject stream;
  Open(stream, ODS_OBJECT_MODE_BACKUP, 30, 0);
  EXPECT_TRUE(stream.IsOpen());
  EXPECT_TRUE(stream.IsAllocated());
  EXPECT_FALSE(stream.IsThreadActive());
  EXPECT_EQ(stream.GetBufferTotalCount(), 0u);
  EXPECT_EQ(stream.GetBufferUsedPercent(), 0u);
  const auto opcodes = driver.Opcodes(30);
  ASSERT_FALSE(opcodes.empty());
  EXPECT_EQ(opcodes[0], uint32_t{IOCMD_ODS_OBJECT_OPEN});
  stream.Close(1);
  EXPECT_EQ(CountOf(ODS_OBJECT_HANDLE_TYPE), 0u);
}

TEST_F(OdsObjectStreamTest, AReaderAfterTheThreadsEndGetsEveryByteThenTheEnd) {
  FakeDriver driver({31});
  const auto first = Bytes(3 * kMiB, 0), second = Bytes(kMiB + 1, 1);
  driver.Streams({first, second});
  ODS::YEntOdsObject stream;
  Open(stream, ODS_OBJECT_MODE_BACKUP, 31);
  ASSERT_TRUE(ThreadEnded(stream));
  std::vector<uint8_t> data;
  const TQ::YError end = ReadAll(stream, &data);
  EXPECT_EQ(end.GetCcode(), 3085u);
  EXPECT_EQ(end.GetMessageMask(), SUP_EXC);
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(data == expected) << data.size();
  // The end of the data is no error to Close.
  EXPECT_NO_THROW(stream.Close(1));
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_FALSE(stream.IsAllocated());
}

TEST_F(OdsObjectStreamTest, ReadCountGathersAcrossBuffersAndCountsTheBytes) {
  FakeDriver driver({32});
  const auto bytes = Bytes(2 * kMiB + 5, 0);
  // Small buffers, so that one read spans several.
  driver.Streams({bytes}, 300000);
  ODS::YEntOdsObject stream;
  Open(stream, ODS_OBJECT_MODE_BACKUP, 32);
  // The attribute stream comes first: its buffer, then the data.
  TQ::YIoBuffer attributes;
  stream.Read(attributes);
  ASSERT_EQ(attributes.GetLogicalStreamId(), 0u);
  std::vector<uint8_t> read;
  for (uint32_t count : {1u, 299999u, 700000u, 1097157u}) {
    TQ::YHeapPtr<unsigned char> part = stream.Read(count, false);
    ASSERT_EQ(part.Size(), count);
    const auto* at = static_cast<const uint8_t*>(part.GetVoidPtr());
    read.insert(read.end(), at, at + count);
  }
  EXPECT_TRUE(read == bytes);
  EXPECT_EQ(stream.GetSizeProcessed(), bytes.size());
  EXPECT_EQ(ThrownCode([&] { stream.Read(1, false); }), 3085u);
  stream.Close(1);
}

TEST_F(OdsObjectStreamTest, EightOfThirtyTwoBuffersFilledAre25Percent) {
  FakeDriver driver({33});
  // The attribute buffer and seven of data.
  driver.Streams({Bytes(7 * kMiB, 0)});
  ODS::YEntOdsObject stream;
  Open(stream, ODS_OBJECT_MODE_BACKUP, 33);
  ASSERT_TRUE(ThreadEnded(stream));
  EXPECT_EQ(stream.GetBufferUsedCount(), 8u);
  EXPECT_EQ(stream.GetBufferTotalCount(), 32u);
  EXPECT_EQ(stream.GetBufferUsedPercent(), 25u);
  stream.Close(0);
}

TEST_F(OdsObjectStreamTest, AFailedServiceReadReachesTheReaderAsTheThreadsError) {
  FakeDriver driver({34});
  driver.Streams({Bytes(kMiB, 0)});
  driver.Fail(IOCMD_ODS_OBJECT_READ, 34, 7);
  for (uint32_t closeFlags : {0u, 1u}) {
    SCOPED_TRACE(closeFlags);
    ODS::YEntOdsObject stream;
    Open(stream, ODS_OBJECT_MODE_BACKUP, 34);
    std::vector<uint8_t> data;
    const TQ::YError error = ReadAll(stream, &data);
    EXPECT_EQ(error.GetCcode(), 7u);
    EXPECT_EQ(error.GetMessageMask(), SUP_EXC);
    EXPECT_STREQ(error.GetFunction(), "ODS::YEntOdsObject::Run_Backup");
    if (closeFlags == 0) {
      EXPECT_NO_THROW(stream.Close(0));
    } else {
      EXPECT_EQ(ThrownCode([&] { stream.Close(1); }), 7u);
    }
  }
}

TEST_F(OdsObjectStreamTest, AFailedServiceWriteReachesTheWriter) {
  FakeDriver driver({35});
  ODS::YEntOdsObject stream;
  Open(stream, ODS_OBJECT_MODE_RESTORE, 35);
  // Data without the attribute stream: the write open finds no tag 20.
  const auto bytes = Bytes(kMiB, 0);
  TQ::YIoBuffer buffer;
  TQ::YError failure;
  for (int i = 0; i < 100 && !failure.IsErrorSet(); ++i) {
    buffer.SetData(bytes.data(), uint32_t(bytes.size()), 1);
    try {
      stream.Write(buffer);
    } catch (const TQ::YError& error) {
      failure = error;
    }
  }
  ASSERT_TRUE(failure.IsErrorSet());
  EXPECT_EQ(failure.GetCcode(), uint32_t{SVC_ATTR_NO_ITEM});
  EXPECT_EQ(failure.GetMessageMask(), CRITICAL);
  EXPECT_STREQ(failure.GetFunction(), "ODS::YEntOdsObject::Run_Restore");
  stream.Close(0);
  EXPECT_TRUE(driver.Written().empty());
}

TEST_F(OdsObjectStreamTest, EveryQueuedWriteReachesTheDriverBeforeTheClose) {
  FakeDriver driver({36});
  ODS::YEntOdsObject stream;
  Open(stream, ODS_OBJECT_MODE_RESTORE, 36);
  TQ::YIoBuffer buffer;
  const auto tags = AttributeImage({{1, 0}, {3, 0}, {20, 0}});
  buffer.SetData(tags.data(), uint32_t(tags.size()), 0);
  stream.Write(buffer);
  // More than the 32 buffers: the writer waits for the thread.
  const auto bytes = Bytes(40 * kMiB + 3, 0);
  for (size_t at = 0; at < bytes.size(); at += kMiB) {
    const uint32_t n = uint32_t(std::min<size_t>(kMiB, bytes.size() - at));
    buffer.SetData(bytes.data() + at, n, 1);
    stream.Write(buffer);
  }
  stream.Close(1);
  EXPECT_TRUE(driver.Written() == bytes) << driver.Written().size();
  EXPECT_EQ(stream.GetSizeProcessed(), bytes.size() + tags.size());
  const auto opcodes = driver.Opcodes(36);
  EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), uint32_t{IOCMD_ODS_OBJECT_OPEN}), 1);
  EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), uint32_t{IOCMD_ODS_OBJECT_CLOSE}), 1);
}

TEST_F(OdsObjectStreamTest, ModesOtherThanBackupAndRestoreAre36) {
  FakeDriver driver({37});
  ODS::YEntOdsObject stream;
  const TQ::YError refused = Thrown([&] { Open(stream, 2, 37); });
  EXPECT_EQ(refused.GetCcode(), 36u);
  EXPECT_STREQ(refused.GetFunction(), "ODS::YEntOdsObject::Open");
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_FALSE(stream.IsThreadActive());

  ModeStream direct;
  direct.RunInMode(2);
  ASSERT_TRUE(ThreadEnded(direct));
  const TQ::YError stored = Thrown([&] { direct.CheckRunError(); });
  EXPECT_EQ(stored.GetCcode(), 36u);
  EXPECT_STREQ(stored.GetFunction(), "ODS::YEntOdsObject::Run");
}

TEST_F(OdsObjectStreamTest, LifecycleOnTheService) {
  FakeDriver driver({38});
  ClosedEvents events;
  {
    // Never opened: the close only releases the object.
    ODS::YEntOdsObject stream;
    stream.Allocate(TQ::YConnection(conn_), DTB::YObjId{4098, 1, 1, 0x10},
                    streamJob_->GetOdsTask(PathTo(38))->GetHandle());
    EXPECT_EQ(CountOf(ODS_OBJECT_HANDLE_TYPE), 1u);
    const uint64_t object = stream;
    stream.Close(1);
    EXPECT_EQ(CountOf(ODS_OBJECT_HANDLE_TYPE), 0u);
    // Only the release's own close (status 0), no close with the flags.
    EXPECT_EQ(events.Seen(), (std::vector<std::pair<uint64_t, uint64_t>>{{object, 0}}));
    // Nothing allocated: nothing at all.
    EXPECT_NO_THROW(stream.Close(1));
  }
  {
    // An open on an open stream stops its thread and gives its object back.
    ODS::YEntOdsObject stream;
    Open(stream, ODS_OBJECT_MODE_BACKUP, 38);
    const uint64_t first = stream;
    Open(stream, ODS_OBJECT_MODE_BACKUP, 38);
    EXPECT_NE(uint64_t(stream), first);
    EXPECT_EQ(CountOf(ODS_OBJECT_HANDLE_TYPE), 1u);
    stream.Close(0);
  }
  {
    // The destructor of an open stream whose close fails still releases.
    ODS::YEntOdsObject stream;
    Open(stream, ODS_OBJECT_MODE_RESTORE, 38);
  }
  EXPECT_EQ(CountOf(ODS_OBJECT_HANDLE_TYPE), 0u);
}

}  // namespace
