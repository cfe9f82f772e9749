// Local writes of piece data against the scripted volume agent: each mode's
// file and the calls it makes of the file system, the hash check before any
// open, what cannot be queued, and the drain at Close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ods++/test/support/backup_flow_suite.h"
#include "ods++/test/support/vam_piece_bytes.h"
#include "platform/file_system.h"
#include "sup++/codec/y_kts_hash.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

namespace fs = std::filesystem;
using Object = ODS::YEntOdsVamBackupObject;

// Records the calls made on handles of files under "\out\".
class RecordingFiles : public platform::FileSystemWrapper {
 public:
  // Calls are recorded and then passed on to the real file system, so a test can compare both the
  // calls and the bytes that reached the disk.
  RecordingFiles() : FileSystemWrapper(platform::PosixFileSystem()) {}
  uint32_t CreateFile(const std::string& path, uint32_t access, uint32_t share,
                      uint32_t disposition, uint32_t flags, HANDLE* handle) override {
    // The real open comes first, since only a successful one yields a handle to follow. Failed
    // opens are therefore not recorded.
    const uint32_t status =
        FileSystemWrapper::CreateFile(path, access, share, disposition, flags, handle);
    // Files outside the target directory are opened through the same file system. Their handles
    // are not kept, so Note drops the later calls on them.
    if (status == 0 && path.find("\\out\\") != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      handles_.push_back(*handle);
      std::string call = "open";
      if (flags & platform::FILE_FLAG_WRITE_THROUGH) call += " write-through";
      if (flags & platform::FILE_FLAG_NO_BUFFERING) call += " no-buffering";
      calls_.push_back(call);
    }
    return status;
  }
  uint32_t WriteFile(HANDLE handle, const void* buffer, uint32_t length, uint32_t* done) override {
    Note(handle, "write " + std::to_string(length));
    return FileSystemWrapper::WriteFile(handle, buffer, length, done);
  }
  uint32_t SetEndOfFile(HANDLE handle) override {
    Note(handle, "end");
    return FileSystemWrapper::SetEndOfFile(handle);
  }
  uint32_t FlushFile(HANDLE handle) override {
    Note(handle, "flush");
    return FileSystemWrapper::FlushFile(handle);
  }
  // The handle is forgotten before the real close. Once closed, its value may be handed out again
  // for another file, whose calls would then be recorded by mistake. Note takes the lock itself
  // and the mutex is not recursive, so the erase locks separately afterwards.
  uint32_t CloseFile(HANDLE handle) override {
    Note(handle, "close");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
    }
    return FileSystemWrapper::CloseFile(handle);
  }
  // The result is a copy made under the lock, so it stays fixed while the write thread goes on
  // recording.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Only the list of calls is emptied. A file that is still open stays followed.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  void Note(HANDLE handle, const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(handles_.begin(), handles_.end(), handle) != handles_.end())
      calls_.push_back(call);
  }
  // Guards both lists: the writes are carried out on the object's write thread, while the tests
  // read and clear from their own.
  std::mutex mutex_;
  std::vector<HANDLE> handles_;
  std::vector<std::string> calls_;
};

std::string Text(const TQ::YString& text) { return std::string(text.c_str()); }

std::string HashOf(const std::string& data) {
  return Text(TQ::YKtsHash::KtsHash(data.data(), static_cast<uint32_t>(data.size())));
}

// A data-data piece carrying data under the hash text.
std::vector<uint8_t> DataData(const std::string& data, const std::string& hash) {
  // The piece is the fixed header followed directly by the data, so its size is the sum of the
  // two.
  const uint32_t fixed = sizeof(_tagVAM_PIECE_DATA_DATA_HDR);
  std::vector<uint8_t> bytes =
      DataPiece(VAM_PIECE_TYPE_DATA_DATA, static_cast<uint32_t>(data.size()),
                fixed + static_cast<uint32_t>(data.size()));
  // At most VAM_PIECE_HASH_FIELD - 1 characters are copied, so the last byte of the field keeps
  // what DataPiece put there.
  strncpy(reinterpret_cast<char*>(bytes.data()) + offsetof(_tagVAM_PIECE_DATA_DATA_HDR, dataHash),
          hash.c_str(), VAM_PIECE_HASH_FIELD - 1);
  memcpy(bytes.data() + fixed, data.data(), data.size());
  return bytes;
}

std::vector<uint8_t> DataData(const std::string& data) { return DataData(data, HashOf(data)); }

// Steps of 7 through the alphabet give a, h, o, v, c and so on. As 7 and 26 share no factor, all
// 26 letters come before the text repeats, and data that is shifted by a few bytes or cut short
// shows up in a comparison.
std::string Pattern(size_t size) {
  std::string data(size, 0);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i * 7 % 26);
  return data;
}

class TestWriter : public TestBackupObject {
 public:
  using TestBackupObject::TestBackupObject;
  using YEntOdsVamBackupObject::m_writeQueue;
  using YEntOdsVamBackupObject::ValidatePieceWrite;
};

class YEntOdsVamBackupWriteTest : public BackupFlowSuite<VamJobSuite> {
 protected:
  void SetUp() override {
    BackupFlowSuite<VamJobSuite>::SetUp();
    // The recording file system replaces the one the whole process uses, so the old one is kept
    // for TearDown to put back.
    previous_ = platform::SetFiles(&files_);
  }
  void TearDown() override {
    // The writer goes first, because its write thread may still be using files_. The job and the
    // agent it talks to are taken down last, by the base suite.
    writer_.reset();
    platform::SetFiles(previous_);
    BackupFlowSuite<VamJobSuite>::TearDown();
  }
  // Opened with the agent's id over the pieces; the writer is the object.
  void OpenWith(std::initializer_list<std::vector<uint8_t>> pieces) {
    // The pieces and the id are set up before the object opens, so that they are in place for its
    // first request.
    agent_->ScriptPieces({Pieces(pieces)});
    AgentHoldsId();
    writer_ = std::make_unique<TestWriter>(32);
    writer_->Open(job_.get(), path_, kAgentId, TQ::YString("object"), TQ::YString(""));
  }
  // Host and Target name the same file from both sides: drive C: of the library's machine is the
  // directory C below its root.
  static fs::path Host(const std::string& name) {
    return LibraryMachine::root() / "C" / "out" / name;
  }
  static TQ::YString Target(const std::string& name) {
    return TQ::YString(("C:\\out\\" + name).c_str());
  }
  // A file that does not exist also reads as an empty string, so tests that care about that ask
  // fs::exists instead.
  static std::string Contents(const std::string& name) {
    std::ifstream in(Host(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  RecordingFiles files_;
  platform::FileSystem* previous_ = nullptr;
  std::unique_ptr<TestWriter> writer_;
};

TEST_F(YEntOdsVamBackupWriteTest, EachModeWritesTheDataWithItsOwnCalls) {
  struct Case {
    Object::WRITE_MODE mode;
    size_t size;
    const char* trace;
    std::vector<std::string> calls;
  };
  // In direct mode 1000 bytes are filled up with a second write of 24 to 1024, and the file is
  // then opened again without write-through to set its end back to 1000. A size of 1024 needs no
  // filling but goes through the same second open. The other modes write the exact size in one
  // call.
  const Case cases[] = {
      {Object::WRITE_MODE_BUFFERED,
       10,
       "Writing data as buffered mode ",
       {"open", "write 10", "close"}},
      // Whole blocks through write-through, then cut back to the data.
      {Object::WRITE_MODE_DIRECT,
       1000,
       "Writing data as direct i/o mode ",
       {"open write-through", "write 1000", "write 24", "close", "open", "end", "close"}},
      {Object::WRITE_MODE_DIRECT,
       1024,
       "Writing data as direct i/o mode ",
       {"open write-through", "write 1024", "close", "open", "end", "close"}},
      {Object::WRITE_MODE_FLUSH,
       513,
       "Writing data as direct flush mode ",
       {"open", "write 513", "flush", "close"}},
      {Object::WRITE_MODE_SYNC,
       7,
       "Writing data as direct sync mode ",
       {"open no-buffering", "write 7", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace + std::to_string(c.size));
    const std::string data = Pattern(c.size);
    OpenWith({DataData(data)});
    TraceCapture trace({BACKUP});
    ASSERT_TRUE(writer_->GetNextPiece());
    // The size is part of the name because direct mode appears twice, and the second case must not
    // find the file of the first.
    const std::string name = "m" + std::to_string(c.mode) + "-" + std::to_string(c.size);
    writer_->WritePieceData(Target(name), c.mode);
    // WritePieceData only queues the piece. The flush waits until the write thread is done with
    // it, and before that neither the file nor the list of calls is complete.
    writer_->FlushPieceDataQueue();
    EXPECT_EQ(Contents(name), data);
    EXPECT_EQ(files_.Calls(), c.calls);
    EXPECT_TRUE(trace.Contains(c.trace));
    EXPECT_TRUE(trace.Contains("Submitting file for write C:\\out\\" + name + " with mode " +
                               std::to_string(c.mode)));
    writer_->Close(0);
    // The writer is destroyed before the list is cleared, so nothing it still does can land among
    // the calls of the next case.
    writer_.reset();
    files_.Clear();
  }
}

TEST_F(YEntOdsVamBackupWriteTest, AHashThatDoesNotMatchFailsTheNextCommitAndCreatesNoFile) {
  OpenWith({DataData("real data", HashOf("other data"))});
  TraceCapture trace;
  ASSERT_TRUE(writer_->GetNextPiece());
  // This call succeeds: the hash is checked later on the write thread, and the error comes out of
  // the next call that looks at the queue, here Commit.
  writer_->WritePieceData(Target("bad"), Object::WRITE_MODE_BUFFERED);
  const TQ::YError error = Thrown([&] { writer_->Commit(); });
  EXPECT_EQ(error.GetCcode(), 12017u);
  // The error carries the hash the piece came with, while the calculated one appears only in the
  // trace.
  EXPECT_EQ(Text(error.GetInfo().GetString()), HashOf("other data"));
  EXPECT_FALSE(fs::exists(Host("bad")));
  // The check runs before the target is opened, so a mismatch does not leave even an empty file
  // behind.
  EXPECT_TRUE(files_.Calls().empty());
  EXPECT_TRUE(trace.Contains("Failed to validate checked " + HashOf("real data") + " against " +
                             HashOf("other data")));
  EXPECT_TRUE(trace.Contains("Write thread failed to write "));
  // The queue stays aborted: a later write rethrows the error.
  EXPECT_EQ(
      ThrownCode([&] { writer_->WritePieceData(Target("later"), Object::WRITE_MODE_BUFFERED); }),
      12017u);
}

TEST_F(YEntOdsVamBackupWriteTest, AnUnknownModeWritesNothingAndGivesTheBufferBack) {
  OpenWith({DataData("seven")});
  ASSERT_TRUE(writer_->GetNextPiece());
  // A mode that matches no case is dropped without an error: the flush returns normally and the
  // file is missing.
  writer_->WritePieceData(Target("seven"), static_cast<Object::WRITE_MODE>(7));
  writer_->FlushPieceDataQueue();
  EXPECT_FALSE(fs::exists(Host("seven")));
  // The buffer has to come back to the free list even though nothing was written, or each such
  // write would shrink the pool by one.
  EXPECT_EQ(writer_->m_writeQueue.GetFreeCount(), uint32_t{Object::WRITE_BUFFER_COUNT});
}

TEST_F(YEntOdsVamBackupWriteTest, WhatCannotBeQueuedGives36AndQueuesNothing) {
  // One piece for each refusal, in order: not a data piece, a good piece used with a path that is
  // too long, and a data piece without data.
  OpenWith(
      {Piece(VAM_PIECE_TYPE_INFO_WARNING, 400), DataData(std::string(4088, 'p')), DataData("")});
  ASSERT_TRUE(writer_->GetNextPiece());
  const TQ::YError info =
      Thrown([&] { writer_->WritePieceData(Target("info"), Object::WRITE_MODE_BUFFERED); });
  // Unlike a wrong hash, these errors are thrown by WritePieceData itself, before anything reaches
  // the write thread.
  EXPECT_EQ(info.GetCcode(), 36u);
  EXPECT_EQ(Text(info.GetInfo().GetString()), "Current piece not data type");

  ASSERT_TRUE(writer_->GetNextPiece());
  // 4088 bytes of path leave no room for its NUL; 4087 would fit.
  const std::string longPath = "C:\\out\\" + std::string(4088 - 7, 'x');
  // The directory part is 7 characters long, so with 4081 more the path has exactly 4088.
  EXPECT_EQ(ThrownCode([&] {
              writer_->WritePieceData(TQ::YString(longPath.c_str()), Object::WRITE_MODE_BUFFERED);
            }),
            36u);

  // A piece without data bytes cannot be viewed as a write part.
  ASSERT_TRUE(writer_->GetNextPiece());
  EXPECT_EQ(
      ThrownCode([&] { writer_->WritePieceData(Target("empty"), Object::WRITE_MODE_BUFFERED); }),
      36u);
  // Nothing used and everything free means that a refused write does not keep the buffer it was
  // meant for.
  EXPECT_EQ(writer_->m_writeQueue.GetUsedCount(), 0u);
  EXPECT_EQ(writer_->m_writeQueue.GetFreeCount(), uint32_t{Object::WRITE_BUFFER_COUNT});
  // The refusals do not abort the queue, so this flush returns without an error.
  writer_->FlushPieceDataQueue();
  EXPECT_TRUE(files_.Calls().empty());
}

TEST_F(YEntOdsVamBackupWriteTest, CloseWritesEveryQueuedPieceFirst) {
  const std::string a = Pattern(3000), b = Pattern(77), c = Pattern(1);
  OpenWith({DataData(a), DataData(b), DataData(c)});
  const std::string names[] = {"a", "b", "c"};
  for (const std::string& name : names) {
    ASSERT_TRUE(writer_->GetNextPiece());
    writer_->WritePieceData(Target(name), Object::WRITE_MODE_DIRECT);
  }
  // There is no flush before this: Close itself has to wait for the three queued writes. Direct
  // mode fills up the blocks, so equal contents also show that each file was cut back to its size.
  writer_->Close(0);
  EXPECT_EQ(Contents("a"), a);
  EXPECT_EQ(Contents("b"), b);
  EXPECT_EQ(Contents("c"), c);
}

TEST_F(YEntOdsVamBackupWriteTest, ValidationTracesADifferenceAndThrowsForAMissingFile) {
  OpenWith({});
  // Nothing has been written through the object yet, so the target directory does not exist and
  // has to be made.
  fs::create_directories(Host(""));
  std::ofstream(Host("check"), std::ios::binary) << "changed";
  // The zeros end the path and hash texts. The seven data bytes stay zero as well, so the hash
  // reported below can only come from reading the file back.
  std::vector<uint8_t> buffer(Object::WRITE_DATA_OFFSET + 7, 0);
  auto* part = reinterpret_cast<Object::_tagDISK_WRITE_PART*>(buffer.data());
  strcpy(part->path, "C:\\out\\check");
  // "changed" and "written" are both 7 bytes long, so the sizes agree and only the hash can tell
  // them apart.
  part->dataSize = 7;
  strcpy(part->hash, HashOf("written").c_str());
  TraceCapture trace;
  // A difference is traced and not thrown, so the call returns normally.
  writer_->ValidatePieceWrite(part);
  EXPECT_TRUE(trace.Contains("Disk write vailidation failed on part C:\\out\\check (" +
                             HashOf("written") + ") with calculated hash " + HashOf("changed")));
  // The trace is emptied first, or the line from the failed comparison would still be found below.
  trace.Clear();
  strcpy(part->hash, HashOf("changed").c_str());
  writer_->ValidatePieceWrite(part);
  EXPECT_FALSE(trace.Contains("vailidation"));
  strcpy(part->path, "C:\\out\\missing");
  // A file that cannot be read is an error, unlike a difference. Only a code other than 0 is asked
  // for, not a particular one.
  EXPECT_NE(ThrownCode([&] { writer_->ValidatePieceWrite(part); }), 0u);
}

}  // namespace
