// The raw encrypted back end and its stream manager over a fake export and
// import: order, the bound on chunks in flight, early closes and failures.
#include "sup++/win/y_backup_file_encrypt_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/threads.h"
#include "sup++/test/support/backup_stream_fake.h"
#include "sup++/test/support/live_objects.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_stream_info.h"
#include "sup++/win/y_win_encrypted_stream_manager.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

using runtime_fixture::WaitUntil;
using TQ::YBackupFileEncryptIo;
using TQ::YBackupFileIo;

const char kPath[] = "C:\\efs\\file.bin";

// The fake belongs to the fixture, so it is there before a test builds its YBackupFileEncryptIo
// and outlives it. That order matters because the object's worker thread may call into the fake
// until the object is gone.
class EncryptIo : public LibrarySuite {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(LibraryMachine::root() / "C" / "efs");
  }
  // Removes the folder behind C:\efs, so a file made by one test, such as file.bin, is not found
  // by the next.
  void TearDown() override { std::filesystem::remove_all(LibraryMachine::root() / "C" / "efs"); }

  BackupStreamFake fake_;
};

// Reads until a short read; the bytes in order.
std::vector<uint8_t> ReadAll(YBackupFileEncryptIo& io, uint32_t length) {
  // Relies on Read filling the buffer across chunk borders, so that a short count means the end.
  // If the data ends exactly on a full read, one more read returns 0 and ends the loop.
  std::vector<uint8_t> out;
  std::vector<unsigned char> buffer(length);
  for (;;) {
    const uint32_t got = io.Read(buffer.data(), length);
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    if (got < length) return out;
  }
}

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> out;
  for (const auto& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// The first read takes bytes 0 to 29. The second crosses the chunk border, with 70 bytes from the
// first chunk and 30 from the second, hence values 30 to 129. That leaves 70 for the third read
// and nothing for the fourth.
TEST_F(EncryptIo, ReadsSmallerThanAChunkTakeItInTurn) {
  fake_.chunks = {Counting(100), Counting(100, 100)};
  YBackupFileEncryptIo io(YBackupFileIo::READ, false, kPath);
  EXPECT_EQ(fake_.openFlags, 0u);
  EXPECT_EQ(fake_.openPath, kPath);
  std::vector<unsigned char> buffer(1000);
  EXPECT_EQ(io.Read(buffer.data(), 30), 30u);
  EXPECT_EQ(buffer[29], 29);
  EXPECT_EQ(io.Read(buffer.data(), 100), 100u);
  EXPECT_EQ(buffer[0], 30);
  EXPECT_EQ(buffer[99], 129);
  EXPECT_EQ(io.Read(buffer.data(), 1000), 70u);
  EXPECT_EQ(io.Read(buffer.data(), 1000), 0u);
  // The context count is taken while io still exists, so the zero must come from Deinitialize or
  // earlier and not from the destructor.
  io.Deinitialize();
  EXPECT_EQ(fake_.rawContexts, 0);
}

TEST_F(EncryptIo, NoMoreThan15ChunksAreInFlight) {
  // Each chunk starts at its own value, so a lost or swapped chunk changes the joined bytes and
  // does not go unnoticed among equal chunks.
  for (int i = 0; i < 40; ++i) fake_.chunks.push_back(Counting(1000, uint8_t(i)));
  YBackupFileEncryptIo io(YBackupFileIo::READ, false, kPath);
  unsigned char first = 0;
  ASSERT_EQ(io.Read(&first, 1), 1u);  // starts the export, keeps chunk 0 queued
  // The export fills the 15 buffers and waits in its 16th call.
  ASSERT_TRUE(WaitUntil([&] { return fake_.exportEntered.load() >= 16; }));
  EXPECT_EQ(fake_.exportReturned.load(), 15u);
  // One byte is already gone, so 39999 remain: nine full reads of 4096 and a last one of 3135,
  // which ends the loop. Draining the queue also frees the buffers that let the held export call
  // and the 24 after it return.
  std::vector<uint8_t> rest = ReadAll(io, 4096);
  rest.insert(rest.begin(), first);
  EXPECT_EQ(rest, Joined(fake_.chunks));
  EXPECT_EQ(fake_.exportReturned.load(), 40u);
}

// When the export returns without its closing call, the end of the worker has to serve as end of
// data. The first read still gathers all 300 bytes, and the second gives 0 instead of waiting for
// a chunk that will not come.
TEST_F(EncryptIo, AnExportWithoutItsEndCallEndsWithoutWaiting) {
  fake_.chunks = {Counting(100), Counting(100), Counting(100)};
  fake_.endCall = false;
  YBackupFileEncryptIo io(YBackupFileIo::READ, false, kPath);
  std::vector<unsigned char> buffer(1000);
  EXPECT_EQ(io.Read(buffer.data(), 1000), 300u);
  EXPECT_EQ(io.Read(buffer.data(), 1000), 0u);
}

TEST_F(EncryptIo, CloseAfterOneChunkEndsTheWorkerAndLeavesNothing) {
  LiveObjects live;
  live.Take();
  TraceCapture trace({BKP_FILE});
  for (int i = 0; i < 40; ++i) fake_.chunks.push_back(Counting(1000));
  {
    // The inner scope destroys io before the live objects are counted at the end of the test.
    YBackupFileEncryptIo io(YBackupFileIo::READ, false, kPath);
    std::vector<unsigned char> buffer(1000);
    ASSERT_EQ(io.Read(buffer.data(), 1000), 1000u);
    // The read used up chunk 0 and freed its buffer, so 16 calls can return and the 17th is the
    // one left waiting. Close is thus called while the export is blocked.
    ASSERT_TRUE(WaitUntil([&] { return fake_.exportEntered.load() >= 17; }));
    io.Close();
    EXPECT_FALSE(io.IsThreadActive());
    // Close does not cut the export short: the fake still makes its 40 calls, and chunks arriving
    // after the close are skipped, as the trace shows.
    EXPECT_EQ(fake_.exportEntered.load(), 40u);
    EXPECT_EQ(fake_.rawContexts, 0);
    io.Deinitialize();  // the abort (66) is not reported
  }
  EXPECT_TRUE(trace.Contains("Skipping due to termination 1000 Bytes "));
  EXPECT_TRUE(trace.Contains("Encrypted io thread terminated gracefully"));
  EXPECT_TRUE(trace.Contains("Closing encrypted file"));
  live.ExpectNoneLeft();
}

TEST_F(EncryptIo, AFailedExportIsReportedByTheNextReadAndDeinitialize) {
  fake_.chunks = {Counting(100)};
  fake_.exportError = 5;
  YBackupFileEncryptIo io(YBackupFileIo::READ, false, kPath);
  std::vector<unsigned char> buffer(1000);
  uint64_t total = 0;
  // Whether the 100 bytes arrive before the failure depends on thread timing, so the total may be
  // 0 or 100. Three reads are enough to meet the error either way.
  TQ::YError error = Thrown([&] {
    for (int i = 0; i < 3; ++i) total += io.Read(buffer.data(), 1000);
  });
  EXPECT_LE(total, 100u);
  EXPECT_EQ(error.GetOriginalCcode(), 5u);
  EXPECT_EQ(error.GetType(), TQ::YERROR_KIND_WIN32);
  // The read that threw did not use the error up; Deinitialize reports it again.
  EXPECT_EQ(Thrown([&] { io.Deinitialize(); }).GetOriginalCcode(), 5u);
}

TEST_F(EncryptIo, RestoreHandsTheDataOverInOrderCutToWhatWindowsAsks) {
  std::ofstream(LibraryMachine::root() / "C" / "efs" / "file.bin") << "old";
  const std::vector<uint8_t> blob = Counting(25000, 3);
  {
    YBackupFileEncryptIo io(YBackupFileIo::WRITE, false, kPath);
    EXPECT_EQ(fake_.openFlags, 5u);
    // The old file is already gone after construction, before the first Write.
    EXPECT_FALSE(std::filesystem::exists(LibraryMachine::root() / "C" / "efs" / "file.bin"));
    // Writes 10000, 10000 and 5000 bytes. The import may ask for other sizes, so the result is
    // compared as one run of bytes.
    for (size_t at = 0; at < blob.size(); at += 10000)
      io.Write(blob.data() + at, uint32_t(std::min<size_t>(10000, blob.size() - at)));
    io.Deinitialize();
    EXPECT_TRUE(fake_.importEnded.load());
  }
  EXPECT_EQ(fake_.imported, blob);
  EXPECT_EQ(fake_.rawContexts, 0);
}

TEST_F(EncryptIo, AFailedImportWakesAWriterWaitingForABuffer) {
  fake_.importError = 5;
  YBackupFileEncryptIo io(YBackupFileIo::WRITE, false, kPath);
  const std::vector<uint8_t> chunk = Counting(100);
  // With nobody taking chunks the 16th write waits for a buffer: the
  // failed import must end that wait with its error.
  TQ::YError error = Thrown([&] {
    for (int i = 0; i < 16; ++i) io.Write(chunk.data(), 100);
  });
  EXPECT_EQ(error.GetOriginalCcode(), 5u);
  EXPECT_EQ(Thrown([&] { io.Deinitialize(); }).GetOriginalCcode(), 5u);
}

TEST_F(EncryptIo, ADirectoryImportOpensWithFlags7AndDeletesNothing) {
  const std::filesystem::path dir = LibraryMachine::root() / "C" / "efs" / "dir";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "inside.txt") << "kept";
  YBackupFileEncryptIo io(YBackupFileIo::WRITE, true, "C:\\efs\\dir");
  // A directory adds bit 2 to the flags of a file import: 5 | 2 = 7.
  EXPECT_EQ(fake_.openFlags, 7u);
  EXPECT_TRUE(std::filesystem::exists(dir / "inside.txt"));
}

std::mutex g_pausesMutex;
std::vector<uint32_t> g_pauses;
std::thread::id g_pausing;

// Stands in for the platform's pause. Pauses of the test thread are recorded and move the test
// clock without real waiting; other threads just yield, so they can disturb neither the list nor
// the elapsed time.
void CountPause(uint32_t ms) {
  if (std::this_thread::get_id() != g_pausing) return std::this_thread::yield();
  std::lock_guard<std::mutex> lock(g_pausesMutex);
  g_pauses.push_back(ms);
  platform::AdvanceTestClock(ms);
}

TEST_F(EncryptIo, FiveFailedOpensPauseBetweenAndThrowTheLastError) {
  fake_.openError = 5;
  TraceCapture trace;
  g_pauses.clear();
  // Must be set before the hook is installed, or the test thread's own pauses would not be
  // recognised.
  g_pausing = std::this_thread::get_id();
  platform::StartTestClock();
  const uint32_t start = platform::TickCount();
  platform::Pause previous = platform::SetPause(&CountPause);
  TQ::YError error = Thrown([] { YBackupFileEncryptIo io(YBackupFileIo::READ, false, kPath); });
  // The hook comes out and the elapsed time is read while the test clock is still running.
  platform::SetPause(previous);
  const uint32_t elapsed = platform::TickCount() - start;
  platform::StopTestClock();
  EXPECT_EQ(fake_.opens, 5u);
  // Five opens go with five pauses, not four, so the clock moves 5 * 5000 = 25000 ms.
  EXPECT_EQ(g_pauses, std::vector<uint32_t>(5, 5000));
  EXPECT_EQ(elapsed, 25000u);
  EXPECT_EQ(error.GetOriginalCcode(), 5u);
  EXPECT_EQ(error.GetType(), TQ::YERROR_KIND_WIN32);
  EXPECT_TRUE(trace.Contains(std::string("Failed to open encrypted file ") + kPath + " "));
}

TEST_F(EncryptIo, SeekIsRefused) {
  YBackupFileEncryptIo io(YBackupFileIo::READ, false, kPath);
  EXPECT_EQ(Thrown([&] { io.Seek(1); }).GetCcode(), 36u);
}

TEST_F(EncryptIo, TheManagerShowsOneStreamAndWritesNoHeader) {
  fake_.chunks = {Counting(10)};
  TQ::YWinEncryptedStreamManager manager(kPath, false, YBackupFileIo::READ);
  std::shared_ptr<TQ::YStreamInfo> stream = manager.GetNextStream();
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->Is(0, ""));
  EXPECT_EQ(stream->GetType(), typeid(TQ::YWinEncryptedStreamManager));
  EXPECT_EQ(Thrown([&] { stream->Seek(0); }).GetCcode(), 36u);
  unsigned char buffer[16];
  EXPECT_EQ(stream->Read(buffer, 16), 10u);
  // A null ends one round of the single stream; the call after it starts over and returns a stream
  // again.
  EXPECT_FALSE(manager.GetNextStream());
  EXPECT_TRUE(manager.GetNextStream());
  TQ::YHeapPtr<unsigned char> header(24, "test header");
  // AddStream returns a stream of the same identity, but the 24 header bytes are not passed on to
  // the import.
  EXPECT_TRUE(manager.AddStream(header)->Is(0, ""));
  EXPECT_TRUE(fake_.written.empty());
}

}  // namespace
