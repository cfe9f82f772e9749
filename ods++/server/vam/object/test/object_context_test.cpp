// The object context: its options, the union of all schedules, the
// exclusions of the options document, its managers, cancellation, its
// tear-down around the object thread, and its dumps.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_roads.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace {

// Gives each test a small machine with three volumes, a tree of ROOT and File Systems, and a
// backup job without a task. Contexts are made through Context() for the File Systems object.
class ObjectContextTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    // C: NTFS, E: a cluster shared volume, Vol a volume without a letter.
    const std::filesystem::path root = LibraryMachine::root();
    for (const char* dir : {"C/data/x", "E", "Vol"})
      std::filesystem::create_directories(root / dir);
    // Truncating replaces the settings of an earlier test. The stream is a temporary that closes
    // at the end of this statement, so the file is complete when ReloadMachine reads it.
    std::ofstream(root / "machine.ini", std::ios::trunc)
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\nE=E\n[volume:E]\nfs=CSVFS\n"
           "[volume:Vol]\ndir=Vol\n";
    platform::ReloadMachine();
    root_ = MakeChild(nullptr, "ROOT");
    object_ = MakeChild(root_, "File Systems");
  }
  void TearDown() override {
    // Takes the tree apart while the fixture's manager still exists.
    root_->Deinitialize();
    VamSuite::TearDown();
  }

  // Makes a context for object_ without storing it in the job; a test that needs it there calls
  // StoreObjectContext. The options are parsed after construction, so the constructor sees an
  // empty document.
  std::shared_ptr<YObjectContext> Context(YJobContextBase& job, const char* options = nullptr) {
    auto context = std::make_shared<YObjectContext>(object_, &job);
    if (options) context->m_optionsXml.Parse(options);
    return context;
  }

  // Declared first and therefore destroyed last: the job and the objects below go while the
  // manager still exists.
  ManagerScope scope_;
  std::shared_ptr<TestObject> root_;
  std::shared_ptr<TestObject> object_;
  YJobContextBase backup_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
};

TEST_F(ObjectContextTest, OptionsAreFoundByTypeWithoutCaseAndByKeyWithCase) {
  // The entries cover a missing Type, one type in two spellings, an empty value, trailing text and
  // surrounding blanks.
  const char* options =
      "<Options>"
      "<Option EntryCount=\"9\"/>"
      "<Option Type=\"Pieces\" EntryCount=\"5\" MaxMemory=\"\"/>"
      "<Option Type=\"PIECES\" EntryCount=\"7\" Extra=\"x\"/>"
      "<Option Type=\"File\" StreamCount=\"12x\" DispatchCount=\" 4 \"/>"
      "</Options>";
  auto context = Context(backup_, options);
  struct Case {
    const char* type;
    const char* key;
    const char* expected;
  } cases[] = {
      {"pieces", "EntryCount", "5"},  // the first element with the key wins
      {"pieces", "entrycount", "default"},  {"Pieces", "MaxMemory", ""},   {"pieces", "Extra", "x"},
      {"Unknown", "EntryCount", "default"}, {"", "EntryCount", "default"},  // an Option without
                                                                            // Type is skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.key);
    // The search goes on by key, not just by type: "Extra" is missing from the first Pieces
    // element and comes from the second. "entrycount" differs in case and yields the default,
    // while the empty MaxMemory is present and yields an empty string.
    EXPECT_EQ(context->GetObjectOption(c.type, c.key, "default"), c.expected);
  }
  EXPECT_EQ(context->QueryObjectOptions("pieces").size(), 2u);
  EXPECT_EQ(context->QueryObjectOption("file")->Attribute("StreamCount"), std::string("12x"));
  EXPECT_EQ(context->GetObjectOptionNumber("Pieces", "EntryCount", 1), 5u);
  // Blanks around the digits are accepted.
  EXPECT_EQ(context->GetObjectOptionNumber("File", "DispatchCount", 1), 4u);
  EXPECT_EQ(context->GetObjectOptionNumber("File", "Missing", 17), 17u);
  // A default replaces only a missing key. A value that is there but is no number, such as "12x"
  // or the empty text below, throws.
  Thrown([&] { context->GetObjectOptionNumber("File", "StreamCount", 1); });
  Thrown([&] { context->GetObjectOptionNumber("Pieces", "MaxMemory", 1); });

  // With no options parsed, lookups give empty results or the default and do not throw.
  auto empty = Context(backup_);
  EXPECT_TRUE(empty->QueryObjectOptions("Pieces").empty());
  EXPECT_EQ(empty->QueryObjectOption("Pieces"), nullptr);
  EXPECT_EQ(empty->GetObjectOption("Pieces", "EntryCount", "d"), "d");
  EXPECT_EQ(empty->GetObjectOptionNumber("Pieces", "EntryCount", 3), 3u);
  EXPECT_TRUE(empty->GetObjectExcludes().empty());
}

TEST_F(ObjectContextTest, AllSchedulesUnionNormalisesVolumesAndSkipsClusterVolumes) {
  auto context = Context(backup_,
                         "<Options><AllSchedulesSelections>"
                         "<Include path=\"C:\"/><Include path=\"C:\\\\\"/>"
                         "<Include path=\"C:\\data\\x\"/><Include path=\"\"/>"
                         "<include path=\"C:\\late\"/><Include path=\"C:\\never\"/>"
                         "</AllSchedulesSelections></Options>");
  TraceCapture trace;
  // The lowercase include ends the load with an error, so the last path is not reached, but what
  // was added before it stays in the context, as the checks below show.
  TQ::YError error = Thrown([&] { context->LoadUnionOfAllSchedulesSelections(); });
  EXPECT_EQ(error.GetCcode(), 36u);
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  EXPECT_NE(error.GetSummary().find("<AllSchedulesSelections> tag may only contain <Include> tags"),
            std::string::npos)
      << error.GetSummary();

  std::vector<std::string> adds;
  const std::string adding = "Adding AllSchedulesInclude: ";
  for (const std::string& text : trace.Texts())
    if (text.find(adding) != std::string::npos)
      adds.push_back(text.substr(text.find(adding) + adding.size()));
  // Four lines for six elements: "C:" and the doubled backslash both become "C:\", and the empty
  // path is reported as the whole object.
  EXPECT_EQ(adds,
            (std::vector<std::string>{"C:\\", "C:\\", "C:\\data\\x", "(all of File Systems)"}));
  // A folder brings its ancestors along: C:\data\x also enters C:\data and C:. The set drops
  // repeats and keeps the drive without its backslash.
  EXPECT_EQ(context->m_allSchedulesFolders,
            (std::set<TQ::YString>{"C:", "C:\\data", "C:\\data\\x"}));

  // The empty path added C: and Vol but not the cluster volume E:.
  std::set<std::string> volumes;
  for (const auto& entry : context->m_allSchedulesFilter.GetVolumeSelectionsCopy())
    volumes.insert(entry.first.GetPrimaryMountPath().c_str());
  // C: was included three times, twice by name and once through the empty path, and still counts
  // once.
  EXPECT_EQ(volumes.count("C:\\"), 1u);
  EXPECT_EQ(volumes.count("E:\\"), 0u);
  EXPECT_EQ(volumes.size(), 2u) << "C: and the volume without a letter";
}

TEST_F(ObjectContextTest, AnEmptyExcludePathStandsForEveryFixedVolume) {
  // The first descriptor has an empty path, the second an isRecursive value that is no boolean,
  // the third no path attribute, and the last is complete.
  auto context = Context(
      backup_,
      "<Options><Excludes>"
      "<Descriptor path=\"\" fileSpec=\"*.tmp\" isRecursive=\"true\" report=\"false\"/>"
      "<Descriptor path=\"C:\\data\" fileSpec=\"*.bak\" isRecursive=\"maybe\" report=\"false\"/>"
      "<Descriptor fileSpec=\"*.none\"/>"
      "<Descriptor path=\"C:\\data\" fileSpec=\"*.log\" isRecursive=\"false\" report=\"false\"/>"
      "</Excludes></Options>");
  TraceCapture trace;
  std::vector<std::string> paths;
  for (const auto& descriptor : context->GetObjectExcludes())
    paths.push_back(std::string(descriptor->GetPath().c_str()) + "|" +
                    descriptor->GetFileSpec().c_str());
  // Three volumes from the empty path plus the one complete descriptor make four; the second and
  // third add nothing. The assertion also guards the indexing below.
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0], "C:\\|*.tmp");
  EXPECT_EQ(paths[1], "E:\\|*.tmp") << "cluster volumes are excluded too";
  // Only the 11 characters of the fixed prefix are compared, because the volume's identifier
  // follows them.
  EXPECT_EQ(paths[2].substr(0, 11), "\\\\?\\Volume{");
  EXPECT_EQ(paths[3], "C:\\data\\|*.log");
  // A bad descriptor is traced and left out; it does not stop the ones after it.
  EXPECT_TRUE(
      trace.Contains("Exception when handling exclusion with path: C:\\data and filespec: "
                     "*.bak.  This exclusion will not be applied. "));
}

TEST_F(ObjectContextTest, ManagersFollowTheJobLevel) {
  YJobContextBase restore(nullptr, YJobContextBase::INIT_LEVEL_RESTORE);
  // Level 2 gets neither a pieces manager nor a file manager.
  YJobContextBase listing(nullptr, static_cast<YJobContextBase::INIT_LEVEL>(2));
  auto backup = Context(backup_);
  EXPECT_NE(backup->m_piecesManager.Cast<YPiecesBackupManager>(), nullptr);
  EXPECT_NE(backup->m_fileManager.Cast<YFileBackupManager>(), nullptr);
  auto restored = Context(restore);
  EXPECT_NE(restored->m_piecesManager.Cast<YPiecesRestoreManager>(), nullptr);
  EXPECT_NE(restored->m_fileManager.Cast<YFileRestoreManager>(), nullptr);
  // Casting to the wrong manager type throws 36; it does not return null.
  EXPECT_EQ(Thrown([&] { restored->m_piecesManager.Cast<YPiecesBackupManager>(); }).GetCcode(),
            36u);
  auto listed = Context(listing);
  EXPECT_TRUE(listed->m_piecesManager.IsEmpty());
  EXPECT_TRUE(listed->m_fileManager.IsEmpty());

  TQ::YError status(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, 0, "", "", nullptr);
  // Ending managers that were never made is a critical error, not a silent success.
  TQ::YError error = Thrown([&] { listed->DeinitializeManagers(status); });
  EXPECT_EQ(error.GetCcode(), 36u);
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  // The code of the status, 66, is handed down to both managers and can be read back from them.
  backup->DeinitializeManagers(status);
  EXPECT_EQ(backup->m_piecesManager->GetEndStatus(), 66u);
  EXPECT_EQ(DispatchError(*backup->m_fileManager.Get()), 66u) << "the file streams end with it";

  // The thread's name carries the display name of the object.
  EXPECT_EQ(backup->m_objectThread.GetName(), "Object thread - File Systems");
  // md5sum of the object's path text.
  EXPECT_EQ(TQ::YString(object_->GetPath()), "ROOT\\File Systems");
  EXPECT_EQ(backup->m_objectPathHash, "d33a5af2340799fab74dda5746537924");
  EXPECT_TRUE(backup->m_objectPath.GetComponentCount() == 0) << "the job has no task";
}

TEST_F(ObjectContextTest, ACancelledContextThrowsThoughTheJobRuns) {
  auto context = Context(backup_);
  backup_.StoreObjectContext(context);
  EXPECT_EQ(context->GetContextPtr(), context);
  context->CheckCancel();
  // Cancels this context alone; the job's own flag stays clear, as checked below.
  context->m_cancelled = true;
  TQ::YError error = Thrown([&] { context->CheckCancel(); });
  EXPECT_EQ(error.GetCcode(), 66u);
  EXPECT_EQ(error.GetMessageMask(), VAM_EXC);
  // The function name tells which of the two checks threw: here the context's own, further down
  // the job's.
  EXPECT_STREQ(error.GetFunction(), "YObjectContextBase::CheckCancel");
  EXPECT_FALSE(backup_.IsCancelled());

  auto other = Context(backup_);
  backup_.Cancel();
  // This context was not cancelled itself, so the error comes from the job it belongs to.
  EXPECT_STREQ(Thrown([&] { other->CheckCancel(); }).GetFunction(), "YJobContextBase::CheckCancel");
  // The job finds the context to remove by its object, not by the context pointer.
  backup_.RemoveObjectContext(object_);
}

// Ending waits for the object thread, and that thread needs the lock before it can finish. Were
// even one level of the caller's lock kept during the wait, both threads would block for good.
TEST_F(ObjectContextTest, DeinitializeLetsTheObjectThreadTakeTheLockWhileEnding) {
  auto context = Context(backup_);
  std::atomic<bool> ended{false};
  std::atomic<bool> running{false};
  context->m_objectThread.Start([&] {
    // Set before the loop, so that the caller does not begin the tear-down until the thread is
    // really in its body.
    running = true;
    while (!context->m_objectThread.IsTerminated()) std::this_thread::yield();
    TQ::YMutex::YLock lock = context->m_lock.Lock();
    ended = true;
  });
  while (!running) std::this_thread::yield();
  {
    // The caller holds the lock twice; both levels are left while it waits.
    TQ::YMutex::YLock outer = context->m_lock.Lock();
    TQ::YMutex::YLock inner = context->m_lock.Lock();
    // Called with the lock held at two levels, both of which it has to give up for the wait.
    context->Deinitialize();
  }
  // True only if Deinitialize waited for the thread to run to its end.
  EXPECT_TRUE(ended);
  EXPECT_TRUE(context->m_cancelled);
  EXPECT_TRUE(context->m_piecesManager.IsEmpty());
  EXPECT_TRUE(context->m_fileManager.IsEmpty());
  // A repeated call is allowed and finds nothing left to end.
  context->Deinitialize();
  EXPECT_FALSE(context->m_objectThread.IsThreadActive());
}

// A close holds the managers for its whole length: the job's end waits for
// it, the close's own tear-down does not wait for itself, and a hold asked
// for once the tear-down began is refused.
TEST_F(ObjectContextTest, TheJobsEndWaitsForAHoldingCloseThatEndsTheContextItself) {
  auto context = Context(backup_);
  // Kept in an optional so that the hold can be released at a chosen point rather than at the end
  // of the scope.
  std::optional<YObjectContextBase::YCommandHold> close(std::in_place, *context);
  std::atomic<bool> jobEnded{false};
  // Plays the job's end on a second thread, since it has to block while this thread goes on.
  std::thread jobEnd([&] {
    context->Deinitialize();
    jobEnded = true;
  });
  // Once the job's end has begun, a new hold is refused with 36.
  while (ThrownCode([&] { YObjectContextBase::YCommandHold probe(*context); }) != 36u)
    std::this_thread::yield();
  EXPECT_FALSE(jobEnded) << "the job's end waits for the close";
  // Runs on the thread that holds; it must return without waiting for its own hold, or the test
  // would hang here.
  context->Deinitialize();  // the close's own tear-down, while it holds
  EXPECT_TRUE(context->m_piecesManager.IsEmpty());
  // The hold has to go before the join, because the other thread is waiting for it.
  close.reset();
  jobEnd.join();
  EXPECT_TRUE(jobEnded);
}

// Two documents of almost equal length mark the limit: 16383 characters are printed, 16384 are
// not.
TEST_F(ObjectContextTest, LogDumpLeavesOutLongDocumentsButKeepsTheirHeadings) {
  auto context = Context(backup_);
  context->m_tempPaths = {"C:\\t1", "C:\\t2"};
  context->m_failedFiles = {"C:\\f"};
  // Documents whose printed text is 16383 and 16384 characters long.
  const auto sized = [](size_t length) {
    // The overhead is 11 characters, including the line break that printing adds and the returned
    // text lacks. For 16383 that leaves 16372 times 'v'.
    std::string overhead = "<O a=\"\" />\n";
    return "<O a=\"" + std::string(length - overhead.size(), 'v') + "\" />";
  };
  context->SetObjectXml(sized(16383));
  context->m_optionsXml.Parse(sized(16384).c_str());
  // Started after the setup, so that the fixed indexes below count only lines of the dump.
  TraceCapture trace;
  context->LogDump(CRITICAL);
  const std::vector<std::string> texts = trace.Texts();
  // Ten lines include one for the object document; a printed options document would make eleven.
  ASSERT_EQ(texts.size(), 10u);
  EXPECT_EQ(texts[0], "Object context dump for " + std::string(object_->GetLogDisplayName()));
  EXPECT_EQ(texts[1], "objectPathHash: " + std::string(context->m_objectPathHash));
  EXPECT_EQ(texts[2], "Volume list:");
  EXPECT_EQ(texts[3], "Object XML Document:");
  EXPECT_EQ(texts[4].rfind("<O a=\"vvvv", 0), 0u) << "one character short of the limit";
  // The heading stands alone and is followed directly by the temp path count, which shows that the
  // long document was left out.
  EXPECT_EQ(texts[5], "Options XML Document:");
  EXPECT_EQ(texts[6], "temp path count: 2");
  EXPECT_EQ(texts[7], "Files to backup count: 0");
  EXPECT_EQ(texts[8], "Files to exclude count: 0");
  EXPECT_EQ(texts[9], "Failed file count: 1");

  trace.Clear();
  // Nothing at all is written at level 500, not even the headings.
  context->LogDump(500);
  EXPECT_TRUE(trace.Texts().empty());
  context->PerformanceDump(CRITICAL);
  // With no data measured the mean and the deviation are written as 0, so an empty count must not
  // lead to a division.
  EXPECT_TRUE(trace.Contains("  m_dataSize: N = 0 Mean I/O size = 0 std dev = 0 bytes."));
  EXPECT_TRUE(trace.Contains("  object context m_lock: Vam: Object context lock: "));
  // The dump goes down into the managers and reports the lock of the pieces queue as well as the
  // context's own.
  EXPECT_TRUE(trace.Contains("  pieces manager pieces store queue m_lock: "));
}

}  // namespace
