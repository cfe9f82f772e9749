// The Win32 stream manager over crafted backup streams, and its back end.
#include "sup++/win/y_win_backup_stream_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "sup++/test/support/backup_stream_fake.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_stream_info.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

using TQ::YBackupFileIo;
using TQ::YStreamInfo;
using TQ::YWinBackupStreamManager;
// An empty pointer is how GetNextStream reports the end of the backup.
typedef std::shared_ptr<YStreamInfo> Stream;

// An arbitrary handle value that is not null; the bytes come from the source of the
// BackupStreamFake.
void* const kFile = reinterpret_cast<void*>(0x1234);

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The first size bytes.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  // resize would pad with zeros if size were larger than the input, so callers have to pass a
  // smaller one to get a truncated sequence.
  bytes.resize(size);
  return bytes;
}

std::string InfoOf(const TQ::YError& error) { return std::string(error.GetInfo().GetString()); }

class StreamManager : public LibrarySuite {
 protected:
  BackupStreamFake fake_;
};

// One crafted backup and what must hold for it. The check receives a manager that has not read
// anything yet, so it can follow the calls to the back end from the first header on.
struct BackupCase {
  const char* what;
  std::vector<uint8_t> sequence;
  std::function<void(YWinBackupStreamManager&, BackupStreamFake&, TraceCapture&)> check;
};

// 255 and 256 units lie on either side of the point where the name no longer fits the fixed buffer
// and a heap buffer is used. Different letters keep the two results apart.
const std::u16string kName255(255, u'n');
const std::u16string kName256(256, u'm');

std::vector<BackupCase> BackupCases() {
  return {
      {"clean end: one stream per header, then empty, and empty again",
       Concat({StreamBytes(3, u"", Counting(4)), StreamBytes(4, u":a:$DATA", Counting(2))}),
       [](YWinBackupStreamManager& m, BackupStreamFake& fake, TraceCapture& trace) {
         Stream first = m.GetNextStream();
         ASSERT_TRUE(first);
         EXPECT_TRUE(first->Is(3, ""));
         Stream second = m.GetNextStream();
         ASSERT_TRUE(second);
         EXPECT_TRUE(second->Is(4, ":a:$DATA"));
         // Stream names are compared with regard to case.
         EXPECT_FALSE(second->Is(4, ":A:$DATA"));
         EXPECT_FALSE(m.GetNextStream());
         const uint32_t reads = fake.reads;
         EXPECT_FALSE(m.GetNextStream());
         // The end is not remembered: a further call tries to read a header again, gets 0 bytes
         // and returns empty once more. An end between two streams is normal and does not throw.
         EXPECT_EQ(fake.reads, reads + 1);
         EXPECT_TRUE(trace.Contains("Read less than WIN32_HEADER_SIZE 0 for header on file "));
       }},
      {"size 0: Read makes no call, Seek(0) is past the end", StreamBytes(1, u"", {}),
       [](YWinBackupStreamManager& m, BackupStreamFake& fake, TraceCapture&) {
         Stream s = m.GetNextStream();
         ASSERT_TRUE(s);
         unsigned char buffer[8];
         const uint32_t reads = fake.reads;
         EXPECT_EQ(s->Read(buffer, 8), 0u);
         EXPECT_EQ(fake.reads, reads);
         // An offset must be below the stream size, so a stream of size 0 refuses even 0. In a
         // stream with data, Seek(0) does nothing.
         TQ::YError error = Thrown([&] { s->Seek(0); });
         EXPECT_EQ(error.GetCcode(), 36u);
         EXPECT_EQ(InfoOf(error), "Seek offset exceeds stream size");
       }},
      {"next stream after 3 of 10 bytes skips exactly 7 with one seek",
       Concat({StreamBytes(1, u"", Counting(10)), StreamBytes(4, u":b:$DATA", Counting(3, 50))}),
       [](YWinBackupStreamManager& m, BackupStreamFake& fake, TraceCapture& trace) {
         Stream s = m.GetNextStream();
         unsigned char buffer[16];
         EXPECT_EQ(s->Read(buffer, 3), 3u);
         Stream next = m.GetNextStream();
         // 10 - 3 = 7 bytes are left over. Without the skip the manager would take the remaining
         // data for the next header.
         EXPECT_EQ(fake.seeks, std::vector<uint64_t>{7});
         EXPECT_TRUE(trace.Contains("Getting next stream.  Seeking 7 bytes"));
         ASSERT_TRUE(next);
         EXPECT_TRUE(next->Is(4, ":b:$DATA"));
         EXPECT_EQ(next->Read(buffer, 16), 3u);
         EXPECT_EQ(buffer[0], 50);
       }},
      {"a read past the rest gives the rest, then 0", StreamBytes(1, u"", Counting(10)),
       [](YWinBackupStreamManager& m, BackupStreamFake&, TraceCapture& trace) {
         Stream s = m.GetNextStream();
         unsigned char buffer[32];
         EXPECT_EQ(s->Read(buffer, 4), 4u);
         // The request for 32 is cut to the 10 - 4 = 6 bytes left, so a read never runs into the
         // next header. The trace still shows the 32 asked for.
         EXPECT_EQ(s->Read(buffer, 32), 6u);
         EXPECT_EQ(buffer[0], 4);
         EXPECT_EQ(s->Read(buffer, 32), 0u);
         EXPECT_TRUE(trace.Contains("Reading 32 bytes"));
       }},
      {"seeks: in place and to 0 do nothing, backwards fails, forward skips",
       StreamBytes(1, u"", Counting(20)),
       [](YWinBackupStreamManager& m, BackupStreamFake& fake, TraceCapture& trace) {
         Stream s = m.GetNextStream();
         unsigned char buffer[4];
         EXPECT_EQ(s->Read(buffer, 4), 4u);
         s->Seek(4);
         // 0 is accepted although the position is already 4, and the position stays where it is.
         // Other offsets behind the position are refused, as Seek(5) shows below.
         s->Seek(0);
         EXPECT_TRUE(fake.seeks.empty());
         s->Seek(10);
         EXPECT_EQ(fake.seeks, std::vector<uint64_t>{6});
         EXPECT_TRUE(trace.Contains("Seeking to 10. Seeking 6 bytes."));
         EXPECT_EQ(s->Read(buffer, 4), 4u);
         EXPECT_EQ(buffer[0], 10);
         TQ::YError error = Thrown([&] { s->Seek(5); });
         EXPECT_EQ(error.GetCcode(), 36u);
         EXPECT_TRUE(trace.Contains("Attempted to seek backwards in stream 5 is less than 14"));
         // The position was 10 + 4 = 14, so 6 of 20 bytes remain: the refused seek did not move
         // it.
         EXPECT_EQ(m.CurStreamRemainingData(), 6u);
       }},
      {"names of 255 and 256 units come back whole",
       Concat({StreamBytes(4, kName255, Counting(1)), StreamBytes(4, kName256, Counting(1))}),
       [](YWinBackupStreamManager& m, BackupStreamFake&, TraceCapture&) {
         Stream fixed = m.GetNextStream();
         ASSERT_TRUE(fixed);
         EXPECT_EQ(std::string(fixed->GetName()), std::string(255, 'n'));
         Stream heap = m.GetNextStream();
         ASSERT_TRUE(heap);
         EXPECT_EQ(std::string(heap->GetName()), std::string(256, 'm'));
       }},
      {"a short name in the fixed buffer", Cut(StreamBytes(4, u":abcdef", {}), 20 + 10),
       [](YWinBackupStreamManager& m, BackupStreamFake&, TraceCapture&) {
         // The seven characters need 14 bytes, but only 10 follow the 20-byte header. Data that
         // ends inside a name is an error, unlike an end in front of a header.
         TQ::YError error = Thrown([&] { m.GetNextStream(); });
         EXPECT_EQ(error.GetCcode(), 36u);
         EXPECT_EQ(InfoOf(error), "Failed to read entire stream name");
       }},
      {"a short name in the heap buffer", Cut(StreamBytes(4, std::u16string(300, u'x'), {}), 120),
       [](YWinBackupStreamManager& m, BackupStreamFake&, TraceCapture&) {
         TQ::YError error = Thrown([&] { m.GetNextStream(); });
         EXPECT_EQ(error.GetCcode(), 36u);
         // 300 characters are 600 bytes, and 120 - 20 = 100 of them are present. Only the heap
         // path reports both numbers.
         EXPECT_EQ(InfoOf(error), "Failed to read entire stream name, expected: 600 but read: 100");
       }},
      {"a back end giving 4 of 8 makes Read return 4", StreamBytes(1, u"", Counting(8)),
       [](YWinBackupStreamManager& m, BackupStreamFake& fake, TraceCapture&) {
         Stream s = m.GetNextStream();
         // Set after the header has been read, so only the data is affected. Read passes a short
         // answer on and does not loop; the remaining count falls by what really arrived, so the
         // next call continues at byte 4.
         fake.readCap = 4;
         unsigned char buffer[8];
         EXPECT_EQ(s->Read(buffer, 8), 4u);
         EXPECT_EQ(m.CurStreamRemainingData(), 4u);
         EXPECT_EQ(s->Read(buffer, 8), 4u);
         EXPECT_EQ(buffer[0], 4);
       }},
      {"a back end giving nothing mid-stream fails with 18", StreamBytes(1, u"", Counting(8)),
       [](YWinBackupStreamManager& m, BackupStreamFake& fake, TraceCapture&) {
         Stream s = m.GetNextStream();
         // From here on the back end returns 0 bytes while 8 are still due. Returning 0 would look
         // like the normal end of the stream, so Read throws 18.
         fake.emptyFrom = fake.position;
         unsigned char buffer[8];
         EXPECT_EQ(Thrown([&] { s->Read(buffer, 8); }).GetCcode(), 18u);
       }},
  };
}

TEST_F(StreamManager, BackupSequences) {
  for (const BackupCase& c : BackupCases()) {
    SCOPED_TRACE(c.what);
    BackupStreamFake fake;
    fake.source = c.sequence;
    TraceCapture trace({BKP_FILE_STRM});
    {
      YWinBackupStreamManager manager(kFile, YBackupFileIo::READ);
      c.check(manager, fake, trace);
    }
    EXPECT_EQ(fake.liveContexts, 0);
  }
}

// A restore header whose name size and buffer size may lie.
TQ::YHeapPtr<unsigned char> Header(uint32_t id, uint64_t size, uint32_t nameSize,
                                   const std::u16string& name, uint32_t bufferSize) {
  std::vector<uint8_t> bytes = RestoreHeader(id, 0, size, name);
  // The name size sits at byte 16, behind id, attributes and the 64-bit size, and is overwritten
  // with the value under test.
  platform::Put32(&bytes[16], nameSize);
  // The bytes must reach at least to bufferSize, since that many are handed over below. A smaller
  // bufferSize cuts the header short on purpose.
  bytes.resize(std::max<size_t>(bytes.size(), bufferSize), 0);
  return TQ::YHeapPtr<unsigned char>(bytes.data(), bufferSize, "test header");
}

TEST_F(StreamManager, AddStreamWritesTheHeaderWithoutItsNulThenTheData) {
  YWinBackupStreamManager manager(kFile, YBackupFileIo::WRITE);
  Stream unnamed = manager.AddStream(Header(1, 3, 0, u"", 24));
  EXPECT_TRUE(unnamed->Is(1, ""));
  EXPECT_EQ(fake_.written.size(), 20u);
  const unsigned char data[3] = {7, 8, 9};
  unnamed->Write(data, 3);
  // The name size counts bytes without the NUL: 20 + 4 + 2 = 26 bytes are passed in and 24 are
  // written.
  Stream named = manager.AddStream(Header(4, 2, 4, u"ab", 26));
  EXPECT_TRUE(named->Is(4, "ab"));
  named->Write(data, 2);
  EXPECT_EQ(fake_.writeLengths, (std::vector<uint32_t>{20, 3, 24, 2}));
  EXPECT_EQ(fake_.written.size(), 49u);
  // The first stream takes 20 + 3 = 23 bytes and the second header 20 more, so the name starts at
  // 43. In UTF-16 'a' fills 43 and 44, and 'b' begins at 45.
  EXPECT_EQ(fake_.written[45], 'b');
}

TEST_F(StreamManager, BadRestoreHeadersGive36AndWriteNothing) {
  struct Row {
    const char* what;
    TQ::YHeapPtr<unsigned char> header;
    const char* info;
  };
  // A name of 8 bytes needs 20 + 8 + 2 = 30 bytes, so 28 and 29 are just too few. The odd size 7
  // would fit into 30 and is refused for being odd. An empty info means that the text is not
  // checked.
  Row rows[] = {
      {"fewer than 20 bytes", Header(1, 0, 0, u"", 19), "No header provided"},
      {"20 to 23 bytes", Header(1, 0, 0, u"", 22), ""},
      {"odd name size", Header(4, 0, 7, u"abcd", 30), "Stream name does not fit the header"},
      {"name one past the buffer", Header(4, 0, 8, u"abcd", 29),
       "Stream name does not fit the header"},
      {"no room for the NUL", Header(4, 0, 8, u"abcd", 28), "Stream name does not fit the header"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    YWinBackupStreamManager manager(kFile, YBackupFileIo::WRITE);
    TQ::YError error = Thrown([&] { manager.AddStream(row.header); });
    EXPECT_EQ(error.GetCcode(), 36u);
    if (*row.info) {
      EXPECT_EQ(InfoOf(error), row.info);
    }
    EXPECT_TRUE(fake_.written.empty());
  }
}

TEST_F(StreamManager, WritePastTheStreamGives36AndWritesNothing) {
  YWinBackupStreamManager manager(kFile, YBackupFileIo::WRITE);
  Stream s = manager.AddStream(Header(1, 10, 0, u"", 24));
  const std::vector<uint8_t> data = Counting(11);
  // Read cuts a request that is too long, but Write refuses it whole: 11 bytes into a stream of 10
  // leave only the 20-byte header written. The refusal uses nothing up, so the 10 bytes still fit
  // afterwards.
  EXPECT_EQ(Thrown([&] { s->Write(data.data(), 11); }).GetCcode(), 36u);
  EXPECT_EQ(fake_.written.size(), 20u);
  s->Write(data.data(), 10);
  EXPECT_EQ(Thrown([&] { s->Write(data.data(), 1); }).GetCcode(), 36u);
  EXPECT_EQ(fake_.written.size(), 30u);
}

// --- the Win32 back end ---

TEST_F(StreamManager, Win32SeekOfNothingMakesNoCall) {
  TQ::YBackupFileWin32StreamIo io(YBackupFileIo::READ, kFile);
  io.Seek(0);
  EXPECT_TRUE(fake_.seeks.empty());
  // Constructing the back end opens no context either; that waits for a call that really goes
  // through.
  EXPECT_EQ(fake_.liveContexts, 0);
}

TEST_F(StreamManager, Win32FailuresThrowTheirCodes) {
  TraceCapture trace;
  {
    TQ::YBackupFileWin32StreamIo io(YBackupFileIo::WRITE, kFile);
    // Three of four bytes written is a failure here, whereas a short read is passed on to the
    // caller.
    fake_.writeShortBy = 1;
    const unsigned char data[4] = {};
    EXPECT_EQ(Thrown([&] { io.Write(data, 4); }).GetCcode(), 19u);
  }
  {
    TQ::YBackupFileWin32StreamIo io(YBackupFileIo::READ, kFile);
    fake_.source = Counting(100);
    fake_.shortSeek = true;
    EXPECT_EQ(Thrown([&] { io.Seek(10); }).GetCcode(), 20u);
    EXPECT_TRUE(trace.Contains("Seek error "));
  }
  {
    TQ::YBackupFileWin32StreamIo io(YBackupFileIo::READ, kFile);
    fake_.readError = 5;
    unsigned char buffer[4];
    TQ::YError error = Thrown([&] { io.Read(buffer, 4); });
    EXPECT_EQ(error.GetType(), TQ::YERROR_KIND_WIN32);
    EXPECT_EQ(error.GetOriginalCcode(), 5u);
    // A code from Windows stays available as the original code, while GetCcode gives the library's
    // general 99. The short write and the short seek above have library codes of their own.
    EXPECT_EQ(error.GetCcode(), 99u);
  }
}

TEST_F(StreamManager, DestructionEndsTheContextWithAnAbortingCall) {
  fake_.source = StreamBytes(1, u"", Counting(5));
  {
    YWinBackupStreamManager manager(kFile, YBackupFileIo::READ);
    ASSERT_TRUE(manager.GetNextStream());
    // The context came into being with the first read and lives until the manager is destroyed.
    EXPECT_EQ(fake_.liveContexts, 1);
  }
  EXPECT_EQ(fake_.liveContexts, 0);
  // Exactly one aborting call was made, with the security flag off.
  EXPECT_EQ(fake_.abortSecurity, std::vector<bool>{false});
  { YWinBackupStreamManager unused(kFile, YBackupFileIo::READ); }
  EXPECT_EQ(fake_.abortSecurity.size(), 1u) << "no context, no aborting call";
}

}  // namespace
