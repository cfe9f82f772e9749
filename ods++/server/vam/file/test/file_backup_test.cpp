// The object's side of the file backup: part sizes, the walk of parent
// folders, the session check, files that fail with and without the
// allowance (an unreadable file through the file seam, an exception that
// is no TQ::YError), a whole backup of an object whose file fails, and
// the streams of a file on an NTFS drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/ntfs_image.h"
#include "sup++/core/y_variant.h"
#include "sup++/thread/y_event.h"
#include "sup/test/support/trace_capture.h"
#include "support/file_backup_suite.h"

namespace {

using Paths = std::vector<std::pair<std::string, uint32_t>>;

// Refuses to open every path that ends with a given text (access denied),
// as a file that the backup may not read.
class RefusedOpen : public platform::FileSystemWrapper {
 public:
  explicit RefusedOpen(std::string end)
      : FileSystemWrapper(platform::PosixFileSystem()), end_(std::move(end)) {}
  uint32_t CreateFile(const std::string& path, uint32_t access, uint32_t share,
                      uint32_t disposition, uint32_t flags, HANDLE* handle) override {
    // The size test comes first because the subtraction would wrap for a path shorter than the
    // ending. Only the end of the path counts: "\d\sub" refuses the folder C:\d\sub but not
    // C:\d\sub\f.txt below it.
    if (path.size() >= end_.size() && path.compare(path.size() - end_.size(), end_.size(), end_) == 0)
      return ERROR_ACCESS_DENIED;
    return FileSystemWrapper::CreateFile(path, access, share, disposition, flags, handle);
  }

 private:
  std::string end_;
};

class FileBackupTest : public FileBackupSuite {
 protected:
  // Tests install the address of a local RefusedOpen, which is gone once the test body returns.
  // The pointer is therefore cleared before the base class tears down the rest.
  void TearDown() override {
    platform::SetFiles(nullptr);
    FileBackupSuite::TearDown();
  }

  // The data bytes of each data piece of the files' data streams, in
  // order.
  static std::vector<uint32_t> DataPieceSizes(const std::vector<TestPiece>& pieces) {
    std::vector<uint32_t> sizes;
    // The two conditions leave out the pieces of other data types and other stream types, so the
    // sizes returned show only how the file's contents were cut.
    for (const TestPiece& piece : OfType(pieces, VAM_PIECE_TYPE_DATA_DATA))
      if (piece.header()->dataType == VAM_DATA_TYPE_WINDOWS_WIN32_STREAM &&
          piece.header()->streamType == 1)
        sizes.push_back(U32(piece, 76));
    return sizes;
  }
  static std::vector<TestPiece> Errors(const std::vector<TestPiece>& pieces) {
    return OfType(pieces, VAM_PIECE_TYPE_INFO_FILE_ERROR);
  }
  // Waits until a stream has aborted the dispatch queue; its code.
  uint32_t WaitForAbortedQueue() {
    // A code of 0 means that CheckError did not throw, so the loop goes on. There is no time
    // limit: a stream that does not abort the queue leaves the test hanging here.
    uint32_t code = 0;
    while ((code = ThrownCode([this] { Manager().GetDispatchQueue().CheckError(); })) == 0)
      std::this_thread::yield();
    return code;
  }
  // Gives the command's standard output without trailing newlines and spaces, so that two results
  // can be joined directly. When popen fails the result is an empty string.
  static std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, p)) out += buffer;
      pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
};

TEST_F(FileBackupTest, AnEndingStreamTracesItsWorkItsQueueLengthsAndItsTimes) {
  for (const char* name : {"1", "2", "3"}) Write(std::string("d/") + name, "x");
  Start(1, true);
  // The stream takes the first file alone, the second with one more
  // waiting, the third alone: lengths 0, 1, 0.
  Gate gate;
  files_->beforeFile = [&gate](const YFileBackupEntry&, const TQ::YString& path) {
    if (path == "C:\\d\\1") gate.Wait();
  };
  TraceCapture trace({PERFORMANCE_THREAD});
  Submit("C:\\d\\1", 1);
  // The first file must be at the gate before the others are submitted; otherwise the stream could
  // find entries waiting behind it and the first length would not be 0.
  gate.WaitForWaiters(1);
  Submit("C:\\d\\2", 1);
  Submit("C:\\d\\3", 1);
  gate.Open();
  Finish();
  files_->beforeFile = nullptr;
  const std::vector<std::string> texts = trace.Texts();
  // Gives the first traced text from the searched part onwards, or an empty string, which then
  // fails the expectations below.
  auto line = [&texts](const std::string& part) {
    for (const std::string& text : texts)
      if (text.find(part) != std::string::npos) return text.substr(text.find(part));
    return std::string();
  };
  EXPECT_NE(line("ObjectBackupFiles streamId 0 (excludes (de)queue times): ").find("N: 3 "),
            std::string::npos)
      << "one sample a file";
  // The lengths 0, 1, 0 have the mean 1/3. The 52 characters compared end right after 0.333333, so
  // the rest of the line does not matter.
  EXPECT_EQ(line("Used entry queue length stats: ").substr(0, 52),
            "Used entry queue length stats: N = 3 mean = 0.333333");
  // This is the sample deviation, divided by N - 1: the squares 1/9 + 4/9 + 1/9 make 2/3, half of
  // that is 1/3, and its root is 0.57735.
  EXPECT_NE(line("Used entry queue length stats: ").find(" std dev = 0.57735"), std::string::npos);
  const std::string times = line("Kernel time = ");
  EXPECT_NE(times.find(" CPU seconds.  User time = "), std::string::npos) << times;
}

TEST_F(FileBackupTest, ThePartSizeIsTheLargeOneFromLargeFileSizeOn) {
  Write("d/f", Bytes(3000));
  struct Case {
    uint64_t enumeratedSize;
    std::vector<uint32_t> dataPieces;
  } cases[] = {{2999, {3000}}, {3000, {1000, 1000, 1000}}};
  // The file has 3000 bytes in both cases; only the size handed over by the enumeration differs.
  // With 2999 it stays below m_largeFileSize and travels as one piece of 3000; with 3000 it
  // reaches the limit and is cut into three parts of 1000. Pieces of 700 would show that the
  // default part size was used.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enumeratedSize);
    Start(1, true);
    context_->m_largeFileSize = 3000;
    context_->m_largeFilePartSize = 1000;
    context_->m_defaultFilePartSize = 700;  // not a part size of files
    Submit("C:\\d\\f", c.enumeratedSize);
    EXPECT_EQ(DataPieceSizes(Finish()), c.dataPieces);
  }
}

TEST_F(FileBackupTest, ParentFoldersGoUpToTheVolumeRootOrAFolderHandledBefore) {
  std::filesystem::create_directories(Host("d/a/b"));
  Write("top.txt", "t");
  Write("d/a/b/f.txt", "f");
  struct Case {
    const char* before;  // backed up first, without its parents
    const char* path;
    Paths tried;
  } cases[] = {
      {nullptr, "C:\\top.txt", {{"C:\\top.txt", 1}}},
      {"C:\\d\\a",
       "C:\\d\\a\\b\\f.txt",
       {{"C:\\d\\a\\b", 1}, {"C:\\d\\a", 3}, {"C:\\d\\a\\b\\f.txt", 1}}},
  };
  // In the first case the parent is the volume root, so only the file itself is tried. In the
  // second the walk starts at the nearest folder, C:\d\a\b, and ends at C:\d\a, which was
  // submitted before and gives result 3. C:\d is therefore not tried, and the file comes after its
  // folders.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Start(1, true);
    TraceCapture trace({CRITICAL});
    if (c.before) Submit(c.before, 0, 0x10);
    Submit(c.path, 1, 0, true);
    Finish();
    EXPECT_EQ(files_->PathsOf(c.path), c.tried);
    EXPECT_FALSE(trace.Contains("is shorter than volume path"));
  }
}

TEST_F(FileBackupTest, APathOutsideItsVolumeRootEndsTheWalkAndTheStreamGoesOn) {
  Write("d/next", "n");
  Start(1, true);
  TraceCapture trace({CRITICAL});
  // A volume name without its closing brace: the volume part is longer
  // than the path.
  const std::string odd = "\\\\?\\Volume{4d1e\\x";
  // The volume part is completed to the path plus "}\", two characters longer than the path
  // itself, so no parent folder can lie between the two and the walk stops with the traced
  // message.
  Submit(odd, 1, 0, true);
  Submit("C:\\d\\next", 1);
  Finish();
  const std::vector<TraceCapture::Line> lines = trace.Lines();
  bool found = false;
  for (const TraceCapture::Line& line : lines)
    if (line.text.find("Path " + odd + "(Originally: " + odd + ") is shorter than volume path " +
                       odd + "}\\") != std::string::npos) {
      EXPECT_EQ(line.prefix, "CRITICAL");
      found = true;
    }
  EXPECT_TRUE(found);
  // The one call is for the path itself: the walk ending early does not keep the stream from
  // trying the submitted path.
  EXPECT_EQ(files_->PathsOf(odd).size(), 1u) << "no folder tried";
  EXPECT_EQ(files_->PathsOf("C:\\d\\next"), (Paths{{"C:\\d\\next", 1}}));
}

TEST_F(FileBackupTest, APathSubmittedTwiceInASessionIsOpenedOnce) {
  Write("d/twice", Bytes(10));
  Start(1, true);
  Submit("C:\\d\\twice", 10);
  Submit("C:\\d\\twice", 10);
  const std::vector<TestPiece> pieces = Finish();
  // Both submissions reach the stream, but the second gets result 3 instead of 1, the mark of a
  // path already handled in this session.
  EXPECT_EQ(files_->PathsOf("C:\\d\\twice"), (Paths{{"C:\\d\\twice", 1}, {"C:\\d\\twice", 3}}));
  uint32_t metadataStreams = 0;
  // Counting the begin pieces of the file's metadata shows that the second submission sent
  // nothing, which the results alone would not prove.
  for (const TestPiece& piece : OfType(pieces, VAM_PIECE_TYPE_DATA_BEGIN))
    if (piece.header()->dataType == VAM_DATA_TYPE_FILE) ++metadataStreams;
  EXPECT_EQ(metadataStreams, 1u);
}

TEST_F(FileBackupTest, AnUnreadableFileIsReportedAndSkippedWhenFailuresAreAllowed) {
  for (const char* name : {"a.txt", "locked.txt", "z.txt"}) Write(std::string("d/") + name, "x");
  RefusedOpen refused("\\d\\locked.txt");
  platform::SetFiles(&refused);
  for (bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "journal" : "no journal");
    Start(1, true);
    // The stream object outlives each round, so the calls of the round before are dropped; the
    // exact lists below would otherwise hold both rounds.
    files_->ClearCalls();
    // Only an initialised journal can take note of the failure, which is why the trace and
    // HasFileFailure are expected to equal the loop's flag. The journal belongs to the context, so
    // this comes after Start.
    if (journal) context_->m_usnJournalManager.Initialize(context_.get());
    TraceCapture trace({VAM_STRM});
    for (const char* name : {"a.txt", "locked.txt", "z.txt"})
      Submit(std::string("C:\\d\\") + name, 1);
    const std::vector<TestPiece> errors = Errors(Finish());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(Text(errors[0], 340), "C:\\d\\locked.txt");
    EXPECT_EQ(U32(errors[0], 76), 99u) << "access denied";
    // Result 4 marks the failed file. z.txt was submitted after it and still gets 1, so the stream
    // went on.
    EXPECT_EQ(files_->PathsOf("C:\\d\\locked.txt"), (Paths{{"C:\\d\\locked.txt", 4}}));
    EXPECT_EQ(files_->PathsOf("C:\\d\\z.txt"), (Paths{{"C:\\d\\z.txt", 1}}));
    EXPECT_TRUE(trace.Contains("Failed to backup file C:\\d\\locked.txt "));
    EXPECT_EQ(trace.Contains("Disabling third pass for next run on object Files due to file "
                             "failure"),
              journal);
    EXPECT_EQ(context_->m_usnJournalManager.HasFileFailure(), journal);
  }
}

TEST_F(FileBackupTest, AParentFolderThatFailsIsReportedAsItself) {
  std::filesystem::create_directories(Host("d/sub"));
  Write("d/sub/f.txt", "f");
  RefusedOpen refused("\\d\\sub");
  platform::SetFiles(&refused);
  Start(1, true);
  Submit("C:\\d\\sub\\f.txt", 1, 0, true);
  const std::vector<TestPiece> errors = Errors(Finish());
  ASSERT_EQ(errors.size(), 1u);
  // The error piece names the folder that failed, not the file whose submission led to it.
  EXPECT_EQ(Text(errors[0], 340), "C:\\d\\sub");
  EXPECT_EQ(U32(errors[0], 336), 0x10u);
  // A failed folder does not end the walk: C:\d above it is still backed up, and then the file,
  // whose path does not end with the refused text.
  EXPECT_EQ(files_->PathsOf("C:\\d\\sub\\f.txt"),
            (Paths{{"C:\\d\\sub", 4}, {"C:\\d", 1}, {"C:\\d\\sub\\f.txt", 1}}));
}

TEST_F(FileBackupTest, WithoutTheAllowanceAFailedFileStopsTheProducerAndTheStreams) {
  Write("d/locked.txt", "x");
  Write("d/a.txt", "x");
  RefusedOpen refused("\\d\\locked.txt");
  platform::SetFiles(&refused);
  Start(2, false);
  Submit("C:\\d\\locked.txt", 1);
  // The abort must be seen before the next submission. With two streams, a.txt could otherwise
  // enter the queue and be read by the stream that did not fail.
  EXPECT_EQ(WaitForAbortedQueue(), 99u) << "access denied";
  EXPECT_EQ(ThrownCode([this] { Submit("C:\\d\\a.txt", 1); }), 99u);
  // Ending the manager throws the same code again, so a caller that submits nothing after the
  // failure still learns of it.
  EXPECT_EQ(ThrownCode([this] { Manager().Deinitialize(); }), 99u);
  EXPECT_TRUE(files_->PathsOf("C:\\d\\a.txt").empty());
  EXPECT_TRUE(Errors(Pull()).empty()) << "the object's error, not a file's";
}

TEST_F(FileBackupTest, AnExceptionThatIsNoYErrorFailsTheFileWith36) {
  Write("d/odd", "x");
  Write("d/a.txt", "x");
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "not allowed");
    Start(1, allowed);
    files_->ClearCalls();
    // The exception is thrown from the open of one path only, so a.txt shows whether the stream
    // survives it.
    files_->onOpen = [](const TQ::YString& path) {
      if (path == "C:\\d\\odd") throw std::runtime_error("not ours");
    };
    TraceCapture trace({CRITICAL});
    Submit("C:\\d\\odd", 1);
    if (allowed) {
      Submit("C:\\d\\a.txt", 1);
      const std::vector<TestPiece> errors = Errors(Finish());
      ASSERT_EQ(errors.size(), 1u);
      // The foreign exception carries no code of its own and is reported as 36; apart from the
      // code, the file is treated like one that could not be opened.
      EXPECT_EQ(U32(errors[0], 76), 36u);
      EXPECT_EQ(Text(errors[0], 340), "C:\\d\\odd");
      EXPECT_EQ(files_->PathsOf("C:\\d\\odd"), (Paths{{"C:\\d\\odd", 4}}));
      EXPECT_EQ(files_->PathsOf("C:\\d\\a.txt"), (Paths{{"C:\\d\\a.txt", 1}}));
    } else {
      // As with a refused file, the test waits for the abort first, so that the next Submit is
      // certain to meet the stored code.
      EXPECT_EQ(WaitForAbortedQueue(), 36u);
      EXPECT_EQ(ThrownCode([this] { Submit("C:\\d\\a.txt", 1); }), 36u);
      EXPECT_EQ(ThrownCode([this] { Manager().Deinitialize(); }), 36u);
    }
    EXPECT_TRUE(trace.Contains("Caught exception not of type YError!"));
    files_->onOpen = nullptr;
  }
}

// The object's own road: the open starts its thread, which enumerates
// and submits, ends the streams and the piece stream.
TEST_F(FileBackupTest, ABackupWithAnUnreadableFileStillEndsItsPieceStream) {
  for (const char* name : {"a.txt", "locked.txt"}) Write(std::string("d/") + name, "x");
  std::filesystem::create_directories(Host("d/empty"));
  RefusedOpen refused("\\d\\locked.txt");
  platform::SetFiles(&refused);
  // As the file-system container's class has it: the change journal,
  // unchanged files skipped, three streams, failures allowed.
  std::shared_ptr<YObjectInfo> info = files_->GetObjectInfo();
  info->m_objectFlags = 0x60;
  info->m_streamCount = 3;
  info->m_allowFileFailures = true;
  context_ = std::make_shared<YObjectContext>(files_, &job_);
  context_->m_filesToBackup.push_back(descriptor_);
  // A task's open puts the selections into the filter the journal reads.
  context_->m_pathFilter.Add(context_->m_filesToBackup, false);
  // The job holds the context from here until RemoveObjectContext at the end of the test; the two
  // calls belong together.
  job_.StoreObjectContext(context_);
  TraceCapture trace({VAM_STRM});
  const TQ::YGuid commit(7, 7, 7, 7);
  files_->BackupOpen(context_, commit, "Srv", kRoomyStore);
  Pieces().Commit(commit, 0);  // the server's first commit lets the thread go on
  const std::vector<TestPiece> pieces = PullToTheEnd(true);  // to status 5118
  const std::vector<TestPiece> errors = Errors(pieces);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Text(errors[0], 340), "C:\\d\\locked.txt");
  EXPECT_EQ(U32(errors[0], 76), 99u) << "access denied";
  EXPECT_TRUE(
      trace.Contains("Disabling third pass for next run on object Files due to file failure"));
  // A set is used because three streams may finish the files in any order. Only result 1 counts,
  // so the locked file must be absent, while the selected folder itself and the empty folder must
  // be there.
  std::set<std::string> backedUp;
  for (const StreamObject::Call& call : files_->Calls())
    if (call.result == 1) backedUp.insert(call.path);
  EXPECT_EQ(backedUp, (std::set<std::string>{"C:\\d\\", "C:\\d\\a.txt", "C:\\d\\empty"}));
  // One failed file does not make the backup fail when failures are allowed, so the object is
  // closed as successful.
  files_->BackupClose_Successful(context_, commit, 1);
  job_.RemoveObjectContext(files_);
}

TEST_F(FileBackupTest, TheNamedStreamsAndDaclOfAnNtfsFileTravelAsStreams) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE: the NTFS drive is not tested";
  std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc)
      << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\nE=E\n[volume:E]\nntfs=E.ntfs\nsize=16\n";
  platform::ReloadMachine();
  TQ::YEvent::Raise(0x40002, TQ::YVariant(uint32_t{0}));  // the volume cache goes
  std::filesystem::create_directories(LibraryMachine::root() / "E");
  // Declared before the images are mounted, so its destructor leaves them on every way out,
  // including a skip or a failed ASSERT, both of which return from the middle of the test.
  struct Leave {
    ~Leave() { platform::LeaveNtfsImages(); }
  } leave;
  if (platform::UseNtfsImages() != 0) GTEST_SKIP() << "the NTFS image could not be mounted";
  const std::string host = (LibraryMachine::root() / "E" / "n").string();
  std::ofstream(host) << Bytes(700);
  const std::string dacl =
      "0x0100048030000000400000000000000014000000"
      "02001c000100000000001400ff011f0001010000000000010000000001020000000000052000000020020000"
      "010100000000000512000000";
  // On the mounted NTFS volume a user attribute is a named stream of the file and system.ntfs_acl
  // is its security descriptor, so setfattr can prepare from Linux what the backup must find.
  for (const std::string& set : {std::string("-n user.first -v one"),
                                 std::string("-n user.second -v two-two"),
                                 "-n system.ntfs_acl -v " + dacl})
    ASSERT_EQ(system(("setfattr " + set + " '" + host + "'").c_str()), 0) << set;

  Start(1, true);
  // The descriptor is pointed at the root of E: before the submission, because the file lies on
  // that drive and not on C:.
  descriptor_->Initialize("E:\\", "*", true, false);
  Submit("E:\\n", 700);
  const std::vector<TestPiece> pieces = Finish();
  std::vector<uint32_t> streams;
  // A begin piece has the stream's name and an end piece has its hash, but neither has both. The
  // sub-group number they share joins them, so the names are collected first.
  std::map<uint32_t, std::string> names;  // by sub-group
  for (const TestPiece& piece : OfType(pieces, VAM_PIECE_TYPE_DATA_BEGIN)) {
    if (piece.header()->dataType != VAM_DATA_TYPE_WINDOWS_WIN32_STREAM) continue;
    streams.push_back(piece.header()->streamType);
    names[piece.header()->subGroupId] = Text(piece, 88);
  }
  // The numbers are the Win32 backup stream ids: 3 for security data, 1 for the file's data and 4
  // for each of the two named streams. The order is checked as well.
  EXPECT_EQ(streams, (std::vector<uint32_t>{3, 1, 4, 4}));
  std::map<std::string, std::string> hashes;  // named stream -> its data-end hash
  for (const TestPiece& piece : OfType(pieces, VAM_PIECE_TYPE_DATA_END))
    if (piece.header()->dataType == VAM_DATA_TYPE_WINDOWS_WIN32_STREAM &&
        piece.header()->streamType == 4)
      hashes[names[piece.header()->subGroupId]] = Text(piece, 76);
  // The map is keyed by name, so two streams with the same or no name would fall together into one
  // entry and fail here.
  ASSERT_EQ(hashes.size(), 2u);
  for (const char* stream : {"first", "second"}) {
    SCOPED_TRACE(stream);
    const std::string value =
        "getfattr --absolute-names --only-values -n user." + std::string(stream) + " '" + host +
        "' | ";
    // The expected text is the MD5 in 32 hex digits followed directly by the SHA-1 in 40, 72
    // characters in all. With --only-values getfattr adds no newline, so just the bytes of the
    // value are hashed, three for "one".
    const std::string expected = Shell(value + "md5sum | cut -d' ' -f1") +
                                 Shell(value + "sha1sum | cut -d' ' -f1");
    std::string hash;
    // The name in the piece need only contain "first" or "second", so text around it does no harm.
    // Without a match the hash stays empty and the comparison fails.
    for (const auto& entry : hashes)
      if (entry.first.find(stream) != std::string::npos) hash = entry.second;
    EXPECT_EQ(hash, expected);
  }
}

}  // namespace
