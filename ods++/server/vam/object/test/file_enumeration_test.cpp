// What the full enumeration of an object hands over: the size windows of
// the two enumerators, long names, exclusions with and without report,
// patterns in a recursive walk, missing and unreadable folders, snapshot
// paths, errors of an enumerator, and the descriptors added to the lists.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/file_system.h"
#include "platform/threads.h"
#include "sup++/core/y_nullable.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/refused_listing.h"
#include "sup/test/support/trace_capture.h"
#include "support/enumeration_suite.h"
#include "support/stored_pieces.h"

namespace {

namespace fs = std::filesystem;
using Descriptor = std::shared_ptr<TQ::YFileDescriptor>;
using Threads = std::map<std::string, std::vector<std::string>>;

// Compared with the thread names recorded at each hand-over, so both must equal the enumerators'
// own names character for character.
const char kSmall[] = "Small file enumerator";
const char kLarge[] = "Medium/Large file enumerator";
// The largest 64-bit value. As the upper end of a window that starts at 0 it leaves no file out
// because of its size.
constexpr uint64_t kAll = 18446744073709551615ull;

class FileEnumerationTest : public EnumerationSuite<RecordingObject> {
 protected:
  void SetUp() override {
    EnumerationSuite::SetUp();
    // Files left over from another test would otherwise turn up among the paths handed over.
    fs::remove_all(Host("data"));
    fs::remove_all(Host("snap"));
  }
  void TearDown() override {
    // The file-system wrappers are locals of the tests and gone by now, so the platform must not
    // keep pointing at one, even after a test that stopped early.
    platform::SetFiles(nullptr);
    EnumerationSuite::TearDown();
  }

  // Maps a relative path to the host folder that stands for drive C: "data/a.txt" is
  // "C:\data\a.txt" to the enumeration.
  static fs::path Host(const std::string& relative) {
    return LibraryMachine::root() / "C" / relative;
  }
  static void MakeFile(const std::string& relative, uint64_t size = 1) {
    fs::create_directories(Host(relative).parent_path());
    std::ofstream(Host(relative)).close();
    // Sets the length without writing the contents, so files of a megabyte and more are made
    // quickly.
    fs::resize_file(Host(relative), size);
  }
  void Exclude(const char* path, bool report) {
    ASSERT_TRUE(context_->m_pathFilter.Add(std::make_shared<TQ::YFileDescriptor>(path, report),
                                           true, TQ::YNullable<bool>()));
  }
  std::vector<std::string> Excluded() {
    return StoredPaths(TakeStoredPieces(*context_), VAM_PIECE_TYPE_INFO_FILE_EXCLUDED);
  }
  uint64_t Submitted() {
    return context_->m_fileManager.Cast<YFileBackupManager>()->GetTotalSubmitted();
  }
};

TEST_F(FileEnumerationTest, EachEnumeratorHandsOverItsSizeWindowAndBothTheFolderItself) {
  // The two names lie on either side of the limit: 250 + 4 = 254 bytes are handed over, 127 * 2 +
  // 1 = 255 bytes are skipped. The second has only 128 characters, which shows that bytes are
  // counted.
  const std::string ascii254 = std::string(250, 'n') + ".txt";
  std::string utf8Of255;  // 128 characters, 255 bytes
  for (int i = 0; i < 127; ++i) utf8Of255 += "\xC3\xA9";
  utf8Of255 += "x";
  // One byte below the border between the windows and exactly on it: 1048575 belongs to the small
  // enumerator, 1048576 to the large one.
  MakeFile("data/below.bin", 1048575);
  MakeFile("data/at.bin", 1048576);
  MakeFile("data/sub/x.txt", 3);
  MakeFile("data/" + ascii254);
  MakeFile("data/" + utf8Of255);

  TraceCapture trace({VAM_EXCLUDE});
  object_->BackupFileDescriptors(context_, {Folder("C:\\data", "*", true)});

  const Threads expected = {
      {"C:\\data\\", {kLarge, kSmall}},   {"C:\\data\\at.bin", {kLarge}},
      {"C:\\data\\below.bin", {kSmall}},  {"C:\\data\\sub", {kSmall}},
      {"C:\\data\\sub\\x.txt", {kSmall}}, {"C:\\data\\" + ascii254, {kSmall}},
  };
  // The 255-byte name is missing from the expected map, so handing it over would fail here.
  EXPECT_EQ(object_->ThreadsByPath(), expected);
  for (const HandOver& h : object_->Handed()) {
    SCOPED_TRACE(h.path);
    const bool folder = h.path == "C:\\data\\" || h.path == "C:\\data\\sub";
    EXPECT_EQ((h.attributes & 0x10) != 0, folder);
    // Only the descriptor's own folder is a root entry; the subfolder found during the walk is
    // not.
    EXPECT_EQ(h.root, h.path == "C:\\data\\");
    if (h.path == "C:\\data\\below.bin") EXPECT_EQ(h.size, 1048575u);
    if (h.path == "C:\\data\\at.bin") EXPECT_EQ(h.size, 1048576u);
    if (h.root) EXPECT_EQ(h.size, 0u);
    // The small enumerator runs below normal priority, the other at normal.
    EXPECT_EQ(h.priority, h.thread == kSmall ? platform::THREAD_PRIORITY_BELOW_NORMAL
                                             : platform::THREAD_PRIORITY_NORMAL);
  }
  // Six paths, but the root folder is handed over by both enumerators: 2 + 5 = 7.
  EXPECT_EQ(Submitted(), 7u);
  // The long name is tested once, by the enumerator whose window holds it.
  EXPECT_EQ(Excluded(), (std::vector<std::string>{"C:\\data\\" + utf8Of255}));
  EXPECT_TRUE(trace.Contains("File name " + utf8Of255 + " is longer than 255 bytes.  Skipping"));
}

TEST_F(FileEnumerationTest, AFilesPathHandsOverThatFileAlone) {
  MakeFile("data/one.bin", 4096);
  MakeFile("data/two.bin");
  // The descriptor is recursive and its "*" would match two.bin as well; the file path given here
  // narrows the walk to one file, which then counts as the root entry itself.
  object_->BackupFileDescriptorAtPath(context_, Folder("C:\\data", "*", true), "C:\\data\\one.bin",
                                      0, kAll);
  const std::vector<HandOver> handed = object_->Handed();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].path, "C:\\data\\one.bin");
  EXPECT_EQ(handed[0].size, 4096u);
  EXPECT_EQ(handed[0].attributes & 0x10, 0u);
  EXPECT_TRUE(handed[0].root);
  EXPECT_TRUE(context_->m_failedFiles.empty());
}

TEST_F(FileEnumerationTest, EachEnumeratorTracesItsTimerAndProcessorTimes) {
  MakeFile("data/a.txt");
  TraceCapture trace({PERFORMANCE_THREAD});
  // Two descriptors for two enumerators: each thread is to trace one timer with two samples and
  // one line of processor times.
  object_->BackupFileDescriptors2(
      context_, {Folder("C:\\data", "*", false), Folder("C:\\data", "a*", false)});
  std::vector<std::string> timers;
  uint32_t times = 0;
  for (const std::string& text : trace.Texts()) {
    // The text is cut from the name onwards, so whatever the trace puts before it does not matter.
    for (const char* name : {"Small file enumerator thread: ", "Large file enumerator thread: "})
      if (text.find(name) != std::string::npos) timers.push_back(text.substr(text.find(name)));
    // The last test asks that the text end with " CPU seconds.", which is 13 characters long.
    if (text.find("Kernel time = ") != std::string::npos &&
        text.find(" CPU seconds.  User time = ") != std::string::npos &&
        text.rfind(" CPU seconds.") == text.size() - 13)
      ++times;
  }
  ASSERT_EQ(timers.size(), 2u);
  for (const std::string& timer : timers)
    EXPECT_NE(timer.find("N: 2 "), std::string::npos) << "one sample per descriptor: " << timer;
  EXPECT_EQ(times, 2u);
}

TEST_F(FileEnumerationTest, AnExclusionIsTracedAndSignalledOnlyWithItsReportFlag) {
  MakeFile("data/keep.txt");
  MakeFile("data/secret.txt");
  for (bool report : {false, true}) {
    SCOPED_TRACE(report ? "report" : "quiet");
    // A new context for each pass, so that the exclusion and the signals of the quiet pass do not
    // reach the reporting one.
    context_ = NewContext(object_);
    object_->Clear();
    Exclude("C:\\data\\secret.txt", report);
    TraceCapture trace({VAM_EXCLUDE});
    object_->BackupFileDescriptor(context_, Folder("C:\\data", "*", false), 0, kAll);
    EXPECT_EQ(object_->ThreadsByPath().count("C:\\data\\keep.txt"), 1u);
    // The file is held back in both passes; the flag decides only whether the trace and the
    // excluded piece appear.
    EXPECT_EQ(object_->ThreadsByPath().count("C:\\data\\secret.txt"), 0u);
    EXPECT_EQ(trace.Contains("File excluded C:\\data\\secret.txt"), report);
    EXPECT_EQ(Excluded().size(), report ? 1u : 0u);
  }
}

TEST_F(FileEnumerationTest, ARecursivePatternEntersFoldersItDoesNotHandOver) {
  MakeFile("data/notes/a.doc");
  MakeFile("data/notes/b.txt");
  MakeFile("data/c.doc");
  // The folder "notes" does not match "*.doc". It must be walked all the same, or a.doc would be
  // missed, yet it must not be among the paths handed over.
  object_->BackupFileDescriptor(context_, Folder("C:\\data", "*.doc", true), 0, kAll);
  const Threads handed = object_->ThreadsByPath();
  std::vector<std::string> paths;
  // The map is sorted by path, so the expected list below is in that order and not in the order of
  // the walk.
  for (const auto& entry : handed) paths.push_back(entry.first);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"C:\\data\\", "C:\\data\\c.doc", "C:\\data\\notes\\a.doc"}));

  object_->Clear();
  TraceCapture trace({VAM});
  // A missing folder is no error to the caller: the call returns, traces the skip and hands over
  // nothing, not even the root entry.
  object_->BackupFileDescriptor(context_, Folder("C:\\gone", "*", true), 0, kAll);
  EXPECT_TRUE(object_->Handed().empty());
  EXPECT_TRUE(trace.Contains("path does not exist, skipping C:\\gone\\"));
}

TEST_F(FileEnumerationTest, AnUnreadableFolderIsReportedOnceAndTheRestIsHandedOver) {
  MakeFile("data/a.txt");
  MakeFile("data/locked/hidden.txt");
  MakeFile("data/z/b.txt");
  RefusedListing refused("locked");
  platform::SetFiles(&refused);
  TraceCapture trace;
  // Runs both enumerators over the folder, yet the checks below ask for a single report, a single
  // failed file and a single error piece.
  object_->BackupFileDescriptors(context_, {Folder("C:\\data", "*", true)});

  std::vector<TraceCapture::Line> reports;
  for (const TraceCapture::Line& line : trace.Lines())
    if (line.text.find("Error enumerating path") != std::string::npos) reports.push_back(line);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].prefix, "CRITICAL");
  EXPECT_NE(reports[0].text.find("Error enumerating path C:\\data\\locked with error 99"),
            std::string::npos)
      << reports[0].text;
  EXPECT_EQ(context_->m_failedFiles, (std::list<TQ::YString>{"C:\\data\\locked"}));
  std::vector<StoredPiece> errors;
  for (const StoredPiece& piece : TakeStoredPieces(*context_))
    if (piece.type() == VAM_PIECE_TYPE_INFO_FILE_ERROR) errors.push_back(piece);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Text(340), "C:\\data\\locked");
  EXPECT_EQ(errors[0].At<uint32_t>(76), 99u) << "the status the listing failed with";
  EXPECT_EQ(errors[0].header().groupId, 0xFFFFFFFFu) << "a group of its own";

  // Only the listing of "locked" failed. The folder itself is still handed over, and the walk goes
  // on to "z", which comes after it.
  const Threads handed = object_->ThreadsByPath();
  for (const char* path : {"C:\\data\\a.txt", "C:\\data\\locked", "C:\\data\\z\\b.txt"})
    EXPECT_EQ(handed.count(path), 1u) << path;
  EXPECT_EQ(handed.count("C:\\data\\locked\\hidden.txt"), 0u);

  // The server learns of it as a dirty path of the object document.
  object_->InitializeObjectXml(context_);
  object_->PopulateObjectXml(context_);
  const TiXmlElement* dirty =
      context_->m_objectXml.RootElement()->FirstChildElement("DirtyPaths")->FirstChildElement();
  ASSERT_NE(dirty, nullptr);
  EXPECT_EQ(std::string(dirty->Attribute("path")), "C:\\data\\locked");
  // The failed folder appears once in the document too.
  EXPECT_EQ(dirty->NextSiblingElement(), nullptr);
}

// An object that keeps its snapshot under C:\snap: the folder is read
// there, while exclusions and signals speak of the live paths.
class SnapshotObject : public RecordingObject {
 public:
  using RecordingObject::RecordingObject;
  TQ::YString GetSnapPath(const Context& context, const Descriptor& descriptor) override {
    // Drops the three characters "C:\" and puts the rest under the snapshot: "C:\data\" becomes
    // "C:\snap\data\".
    return "C:\\snap\\" + descriptor->GetPath().substr(3);
  }
  TQ::YString GetOriginalPath(const Context& context, const Descriptor& descriptor,
                              const TQ::YString& path) override {
    // The way back from GetSnapPath: the prefix is 8 characters long, so "C:\snap\data\kept.txt"
    // becomes "C:\data\kept.txt". A path outside the snapshot is returned as it is.
    return path.compare(0, 8, "C:\\snap\\") == 0 ? TQ::YString("C:\\" + path.substr(8)) : path;
  }
};

TEST_F(FileEnumerationTest, ASnapshotFolderIsReadWhileTheLivePathsAreTested) {
  auto snapshot = std::make_shared<SnapshotObject>(root_, TestRecord(1815, "Snapshot"));
  root_->AddObject(snapshot);
  // The context made in SetUp belongs to object_, so this object needs one of its own.
  context_ = NewContext(snapshot);
  // Lies in the live folder only, so it would show up in the paths if the live folder were read.
  MakeFile("data/live-only.txt");
  MakeFile("snap/data/kept.txt");
  MakeFile("snap/data/secret.txt");
  MakeFile("data/secret.txt");  // the exclusion needs the live volume's path
  Exclude("C:\\data\\secret.txt", true);
  snapshot->BackupFileDescriptor(context_, Folder("C:\\data", "*", false), 0, kAll);
  std::vector<std::string> paths;
  for (const auto& entry : snapshot->ThreadsByPath()) paths.push_back(entry.first);
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\snap\\data\\", "C:\\snap\\data\\kept.txt"}));
  // The exclusion names the live path while the file was found under C:\snap, so the path must be
  // mapped back before the filter is asked and before the signal is stored.
  EXPECT_EQ(Excluded(), (std::vector<std::string>{"C:\\data\\secret.txt"}));
}

TEST_F(FileEnumerationTest, AnEnumeratorsErrorIsThrownAfterTheOtherHasRunToItsEnd) {
  MakeFile("data/a.txt");
  MakeFile("data/b.txt");
  MakeFile("more/c.txt");
  // The large enumerator fails at its first folder; the small one goes on.
  object_->onBackupFile = [](const YObjectBase::Context&, const TQ::YString&, bool root) {
    // Raises on one thread and only at a root entry, so the small enumerator passes the same hook
    // unharmed.
    if (root && TQ::YThread::GetCurrentThreadName() == kLarge)
      TQ::YRaise(VAM_EXC, 5, TQ::YERROR_KIND_STATUS, __LINE__, "test", "test");
  };
  TQ::YError error = Thrown([&] {
    object_->BackupFileDescriptors(
        context_, {Folder("C:\\data", "*", false), Folder("C:\\more", "*", false)});
  });
  EXPECT_EQ(error.GetCcode(), 5u);
  const Threads handed = object_->ThreadsByPath();
  // All files come from the small enumerator, which has to finish both folders before the error
  // reaches the caller.
  for (const char* path : {"C:\\data\\a.txt", "C:\\data\\b.txt", "C:\\more\\c.txt"})
    EXPECT_EQ(handed.count(path), 1u) << path;
  // The large one walks from the last descriptor and stopped there.
  EXPECT_EQ(handed.at("C:\\more\\"), (std::vector<std::string>{kLarge, kSmall}));
  // The large enumerator failed at "C:\more\", so it never came to this folder.
  EXPECT_EQ(handed.at("C:\\data\\"), (std::vector<std::string>{kSmall}));
}

// Counts the listings of each folder, as the file system sees them.
class CountedListing : public platform::FileSystemWrapper {
 public:
  // Calls not overridden here go on to the POSIX file system, so the test still reads real files.
  CountedListing() : FileSystemWrapper(platform::PosixFileSystem()) {}
  uint32_t FindFirst(const std::string& pattern, HANDLE* search, WIN32_FIND_DATAW* data) override {
    // A listing searches "folder\*"; a look at one entry names it.
    if (pattern.size() > 2 && pattern.compare(pattern.size() - 2, 2, "\\*") == 0) {
      // Both enumerator threads come through here, so the map needs the lock. It is released
      // before the call that reaches the disk.
      std::lock_guard<std::mutex> lock(mutex_);
      ++listings_[pattern];
    }
    return FileSystemWrapper::FindFirst(pattern, search, data);
  }
  std::map<std::string, int> Listings() {
    // Returns a copy taken under the lock, so the caller can go through it freely.
    std::lock_guard<std::mutex> lock(mutex_);
    return listings_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> listings_;
};

TEST_F(FileEnumerationTest, BothEnumeratorsHandOverFromOneListingOfEachFolder) {
  // SetUp clears only "data" and "snap", so this test clears its second folder itself.
  fs::remove_all(Host("other"));
  MakeFile("data/small.txt", 10);
  MakeFile("data/sub/big.bin", 2 * 1048576);
  MakeFile("data/sub/deep/tiny.txt", 1);
  MakeFile("other/big.bin", 1048576);
  MakeFile("other/small.txt", 2);
  CountedListing counted;
  platform::SetFiles(&counted);
  // The small one starts at the first descriptor, the large one at the
  // last: each walks one and reads the other's listing.
  object_->BackupFileDescriptors2(context_,
                                  {Folder("C:\\data", "*", true), Folder("C:\\other", "*", true)});
  // Taken out before the checks, so nothing after this point goes through the counter.
  platform::SetFiles(nullptr);

  const Threads expected = {
      {"C:\\data\\", {kLarge, kSmall}},   {"C:\\data\\small.txt", {kSmall}},
      {"C:\\data\\sub", {kSmall}},        {"C:\\data\\sub\\big.bin", {kLarge}},
      {"C:\\data\\sub\\deep", {kSmall}},  {"C:\\data\\sub\\deep\\tiny.txt", {kSmall}},
      {"C:\\other\\", {kLarge, kSmall}},  {"C:\\other\\big.bin", {kLarge}},
      {"C:\\other\\small.txt", {kSmall}},
  };
  Threads handed = object_->ThreadsByPath();
  // Which thread reaches a folder first depends on timing. Sorting puts the large enumerator's
  // name, which begins with "M", before the small one's, as in the expected lists.
  for (auto& entry : handed) std::sort(entry.second.begin(), entry.second.end());
  EXPECT_EQ(handed, expected);
  // A folder read by each enumerator for itself would count 2 here.
  for (const auto& listing : counted.Listings())
    EXPECT_EQ(listing.second, 1) << listing.first << " listed other than once";
  // The folders are data, data\sub, data\sub\deep and other. The count also shows that the
  // listings really went through the wrapper.
  EXPECT_EQ(counted.Listings().size(), 4u);
}

TEST_F(FileEnumerationTest, AddedDescriptorsGoToTheirListsInOrder) {
  MakeFile("data/sub/f.txt");
  TraceCapture trace({VAM});
  object_->AddFileToBackup(context_, "C:\\data", "*.txt;*.doc", true);
  object_->AddFileToBackup(context_, "C:\\data\\sub\\f.txt");
  object_->AddFileToExclude(context_, "C:\\data\\sub", "*", false);
  object_->AddFileToExclude(context_, "C:\\data\\sub\\f.txt");
  // Writes each descriptor as path, pattern and flags in one string, so one comparison checks both
  // contents and order.
  auto rows = [](const YObjectContextBase::Descriptors& list) {
    std::vector<std::string> out;
    for (const auto& d : list)
      out.push_back(std::string(d->GetPath()) + "|" + std::string(d->GetFileSpec()) +
                    (d->IsRecursive() ? "|r" : "|-") + (d->IsReport() ? "|report" : ""));
    return out;
  };
  // A single file is split into its folder and its name as the pattern, without recursion:
  // "C:\data\sub\f.txt" becomes "C:\data\sub\" and "f.txt". Folder paths gain a closing "\".
  EXPECT_EQ(rows(context_->m_filesToBackup),
            (std::vector<std::string>{"C:\\data\\|*.txt;*.doc|r", "C:\\data\\sub\\|f.txt|-"}));
  EXPECT_EQ(rows(context_->m_filesToExclude),
            (std::vector<std::string>{"C:\\data\\sub\\|*|-", "C:\\data\\sub\\|f.txt|-"}));
  // The trace shows the arguments as they were given, without the "\" that the stored path ends
  // in.
  EXPECT_TRUE(trace.Contains("Adding file to backup C:\\data *.txt;*.doc true"));
  EXPECT_TRUE(trace.Contains("Adding file to backup C:\\data\\sub\\f.txt"));
  EXPECT_TRUE(trace.Contains("Adding file to exclude C:\\data\\sub * false"));
  EXPECT_TRUE(trace.Contains("Adding file to exclude C:\\data\\sub\\f.txt"));
}

}  // namespace
