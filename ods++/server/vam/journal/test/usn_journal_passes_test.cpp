// The dirty-path and change passes of a volume over a folder drive's
// journal, the live volume read as the snapshot: what each change of the
// tree hands to the object (backed up, removed) and tells the server
// (excluded, removed from the index), the falls back to the full pass, and
// the record queue between the readers and the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ods++/server/vam/journal/test/journal_suite.h"
#include "platform/usn_journal.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"

namespace {

namespace fs = std::filesystem;
using Descriptors = YUsnJournalManager::Descriptors;
using Calls = std::multiset<Manager::Call>;

fs::path OnC(const std::string& relative) { return LibraryMachine::root() / "C" / relative; }
// Creates missing parent folders as well, so a test can name a file in a folder that does not
// exist yet. An existing file is overwritten, which is how the tests modify one.
void Write(const std::string& relative, const std::string& text) {
  fs::create_directories(OnC(relative).parent_path());
  std::ofstream(OnC(relative), std::ios::trunc) << text;
}

// Places each journal record before the snapshot, so the range runs from the saved state to the
// journal's end and a test controls it by when it calls Baseline.
class UsnJournalPassesTest : public JournalSuite {
 protected:
  void SetUp() override {
    JournalSuite::SetUp();
    job_.vss.time = INT64_MAX;
  }

  // A context whose last backup had these rules and reached the journal's
  // end as it is now.
  std::shared_ptr<YObjectContext> Baseline(const std::vector<Rule>& last,
                                           const std::vector<Rule>& now,
                                           const std::string& extraXml = "") {
    // The journal's end is read at the moment of the call. Files written before Baseline count as
    // already backed up and changes made after it are what the pass must find, so the order in a
    // test matters.
    const J::UsnJournalData data = Data('C');
    return Context(now, LastXml(last, State('C', data.UsnJournalID, data.NextUsn), extraXml));
  }
  // Fills the agent's file index as an earlier backup would have left it, with IDs counted up from
  // 1. The passes consult it for items that are no longer on the volume.
  static void Index(YObjectContext& context, const std::vector<std::string>& paths) {
    uint64_t id = 0;
    for (const std::string& path : paths) {
      YVamDatabase::YFileRecord record;
      record.path = path.c_str();
      record.databaseId = record.sequenceId = ++id;
      record.backupSessionTime = 1;
      context.m_fileIndex->Add(record);
    }
    context.m_fileIndex->Sync();
  }
};

const std::vector<Rule> kData = {{"C:\\data\\", "*", false}};

// Mixes a repeatedly written file, a deletion, a newly excluded file, one outside the selections
// and a file with three hard links, then checks that each item leads to one decision.
TEST_F(UsnJournalPassesTest, EachChangedRecordIsDecidedOnce) {
  Write("data/a.txt", "a");
  Write("data/gone.txt", "g");
  Write("data/x.tmp", "x");
  Write("other/x.txt", "o");
  Write("data/l1", "linked");
  fs::create_hard_link(OnC("data/l1"), OnC("other/l2"));
  fs::create_hard_link(OnC("data/l1"), OnC("other/l3"));
  // *.tmp is excluded from this backup on.
  const std::vector<Rule> now = {{"C:\\data\\", "*", false}, {"C:\\data\\", "*.tmp", true}};
  // *.tmp is in the present rules but not in the last ones, so x.tmp was part of the last backup
  // and the server has to be told that it is now excluded.
  auto context = Baseline(kData, now);

  // Ten rounds of writing, with a journal query after each, give a.txt changes over and over; it
  // must still be backed up once.
  for (int i = 0; i < 10; ++i) {
    Write("data/a.txt", std::string(i + 2, 'a'));
    Data('C');
  }
  fs::remove(OnC("data/gone.txt"));
  Write("data/x.tmp", "xx");
  Write("other/x.txt", "oo");
  // Written through one name, yet the trace shows l2 and l3 being looked at too: a changed file is
  // considered under each of its links, and just the selected one is backed up.
  Write("data/l1", "linked again");

  Manager manager;
  manager.Initialize(context.get());
  TraceCapture trace({USN, USN_DETAIL, VAM_EXCLUDE, CRITICAL});
  Descriptors fallback;
  manager.BackupChanges(fallback);
  const std::string text = Text(trace);
  EXPECT_TRUE(fallback.empty()) << text;
  // other\x.txt has no entry because it lies outside the include and was never backed up, so
  // ignoring it needs no word to the server.
  EXPECT_EQ(manager.CallSet(), (Calls{{"backup", "C:\\data\\a.txt", false},
                                      {"backup", "C:\\data\\l1", false},
                                      {"remove", "C:\\data\\gone.txt", false},
                                      {"excluded", "C:\\data\\x.tmp", false}}))
      << text;
  for (const char* line :
       {"Volume C:\\: Modified or new items added: 2", "Volume C:\\: Items removed: 1",
        ": Path no longer exists; deleting: \\data\\gone.txt (reason: ",
        ": Unselected, modified path ignored: \\other\\x.txt",
        ": Unselected, modified path ignored: \\other\\l2",
        ": Unselected, modified path ignored: \\other\\l3",
        "ProcessChanges: Volume C:\\: File excluded C:\\data\\x.tmp",
        "Volume C:\\: added 0 dirty paths and 0 from previous backup",
        "Volume C:\\: Finished third pass."})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_TRUE(manager.IsRecordInJournaledVolume("C:\\data\\a.txt"));
}

// When a folder itself is created, renamed or removed, the pass handles it as one recursive unit
// instead of going by the records of its files. Each case sets up such a change and lists the
// exact calls.
TEST_F(UsnJournalPassesTest, DirtyPathsAreResolvedAsWholes) {
  const std::vector<Rule> moved = {{"C:\\data\\", "*", false}, {"C:\\data\\", "moved*", true}};
  const struct {
    const char* name;
    std::vector<Rule> rules;
    // before runs ahead of Baseline and change after it, so just the second falls into the range.
    std::function<void()> before;
    std::vector<std::string> indexed;
    std::function<void()> change;
    // In a call the last member is true for the recursive removal of a folder and false otherwise.
    Calls calls;
    std::vector<const char*> lines;
    const char* dirtyXml = "";
    // Runs between Initialize and the pass. It is empty in the other cases, and calling an empty
    // std::function would throw, so the loop tests it first.
    std::function<void()> afterInitialize;
  } cases[] = {
      {"renamed",
       kData,
       [] { Write("data/r1/f.txt", "f"); },
       {},
       [] { fs::rename(OnC("data/r1"), OnC("data/r2")); },
       {{"backup", "C:\\data\\r2\\", false}, {"remove", "C:\\data\\r1\\", true}},
       {": Dirty path is deleted; submitting for recursive deletion: ",
        ": Dirty path exists; submitting for recursive backup: C:\\data\\r2\\",
        "Recursively deleted dirty paths: 1", "Recursively backed-up dirty paths: 1"}},
      {"deleted folder of three files",
       kData,
       [] {
         // Three deleted files under a deleted folder lead to one recursive removal and no call
         // per file.
         for (const char* name : {"1", "2", "3"}) Write(std::string("data/k1/") + name, name);
       },
       {},
       [] { fs::remove_all(OnC("data/k1")); },
       {{"remove", "C:\\data\\k1\\", true}},
       // Its files' records name a parent the snapshot no longer holds.
       {"Recursively deleted dirty paths: 1",
        ": Ignoring USN journal entry we can't find a path for."}},
      {"deleted and made again",
       kData,
       [] {
         Write("data/d1/old.txt", "o");
         Write("data/d1/keep.txt", "k");
       },
       {"C:\\data\\d1\\", "C:\\data\\d1\\old.txt", "C:\\data\\d1\\keep.txt"},
       [] {
         // Same path, new folder: it is backed up whole, and the index is then compared with what
         // is there. old.txt is indexed but gone and is removed, while keep.txt exists again and
         // is not.
         fs::remove_all(OnC("data/d1"));
         Write("data/d1/keep.txt", "k2");
       },
       {{"backup", "C:\\data\\d1\\", false}, {"removed", "C:\\data\\d1\\old.txt", false}},
       {"Ignored redundant dirty path: C:\\data\\d1",
        ": Child path is dirty; submitting file for deletion: C:\\data\\d1\\old.txt"}},
      {"folder became a file",
       kData,
       [] { Write("data/e1/f.txt", "f"); },
       {"C:\\data\\e1\\", "C:\\data\\e1\\f.txt"},
       [] {
         // The file is backed up under the former folder's path, and f.txt, which the index still
         // holds beneath it, must be removed as it has no place under a file.
         fs::remove_all(OnC("data/e1"));
         Write("data/e1", "now a file");
       },
       {{"backup", "C:\\data\\e1", false}, {"removed", "C:\\data\\e1\\f.txt", false}},
       {": Dirty path to file exists; submitting for backup: ",
        "Backed-up dirty paths to files: 1"}},
      {"file became a folder",
       kData,
       [] { Write("data/g1", "a file"); },
       {"C:\\data\\g1"},
       [] {
         // The reverse case: the old file's entry is taken out of the agent's database, seen here
         // in the trace alone, and the new folder is backed up whole.
         fs::remove(OnC("data/g1"));
         Write("data/g1/h.txt", "h");
       },
       {{"backup", "C:\\data\\g1\\", false}},
       {": File to dirty path; removing file from agent DB: C:\\data\\g1",
        "Deleted files to dirty paths: 1"}},
      {"moved under a user exclusion",
       moved,
       [] { Write("other/moved1/f.txt", "f"); },
       {},
       [] { fs::rename(OnC("other/moved1"), OnC("data/moved1")); },
       {{"excluded", "C:\\data\\moved1", false}},
       {"ProcessDirtyPaths: File excluded \\data\\moved1, C:\\data\\moved1"}},
      {"saved dirty path gone",
       kData,
       [] { fs::create_directories(OnC("data/s1")); },
       {},
       [] {},
       {},
       {"Dirty path no longer exists; ignoring: ", "from previous backup"},
       "<DirtyPaths><DirtyPath path=\"C:\\data\\s1\"/></DirtyPaths>",
       [] { fs::remove(OnC("data/s1")); }},
  };
  // The cases share one drive and nothing is cleaned up between them, so each uses folder names of
  // its own; a new case must do the same.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    auto context = Baseline(c.rules, c.rules, c.dirtyXml);
    Index(*context, c.indexed);
    c.change();
    Manager manager;
    manager.Initialize(context.get());
    // The saved dirty path has to exist while Initialize reads it, or it would be dropped there.
    // Removing it now reaches the pass's own check for a path that has vanished.
    if (c.afterInitialize) c.afterInitialize();
    TraceCapture trace({USN, USN_DETAIL, VAM_EXCLUDE, CRITICAL});
    Descriptors fallback;
    manager.BackupChanges(fallback);
    const std::string text = Text(trace);
    EXPECT_TRUE(fallback.empty()) << text;
    EXPECT_EQ(manager.CallSet(), c.calls) << text;
    for (const char* line : c.lines)
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(UsnJournalPassesTest, AFailedPassFallsBackToTheFullPass) {
  const struct {
    const char* name;
    const char* dirtyXml;
    const char* error;
  } cases[] = {
      {"worker error", "", "disk on fire"},
      {"dirty path outside every include",
       "<DirtyPaths><DirtyPath path=\"C:\\other\\o1\"/></DirtyPaths>",
       "All paths have been excluded or are missing for volume C:\\"},
  };
  // The folder must exist, otherwise Initialize would discard the dirty path as deleted and the
  // second case would never get as far as the error it expects.
  fs::create_directories(OnC("other/o1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = Baseline(kData, kData, c.dirtyXml);
    // Written after Baseline, so both files are in the range; the case's name as content makes
    // them change again in each round.
    Write("data/good.txt", c.name);
    Write("data/bad.txt", c.name);
    Manager manager;
    // Raises an error while one file is being backed up, to show that a single failed file is
    // enough to abandon the journal for the whole volume.
    manager.beforeBackup = [](const std::string& path) {
      if (path.find("bad.txt") != std::string::npos)
        TQ::YRaiseInfo(CRITICAL, 5, TQ::YERROR_KIND_STATUS, __LINE__, "test", "test",
                       "disk on fire");
    };
    manager.Initialize(context.get());
    TraceCapture trace({USN, CRITICAL});
    Descriptors fallback;
    manager.BackupChanges(fallback);
    const std::string text = Text(trace);
    ASSERT_EQ(fallback.size(), 1u) << text;
    EXPECT_EQ(std::string(fallback.front()->GetPath().c_str()), "C:\\data\\");
    EXPECT_NE(text.find("Exception occurred while backing up volume changes: "), std::string::npos);
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    // good.txt itself had no error, but the full pass now covers the volume, so none of its
    // records may count as journaled.
    EXPECT_FALSE(manager.IsRecordInJournaledVolume("C:\\data\\good.txt"));
  }
}

TEST_F(UsnJournalPassesTest, TheQueueHoldsReadersWhileFullAndHandsThemItsError) {
  auto context = Context(kData);
  Manager manager;
  manager.Initialize(context.get());
  manager.OpenJournalCache();
  // Gives the queue 500 entries. An entry stays in use until a worker returns it, so this bounds
  // the records in flight and not just those waiting.
  manager.InitializeJournalQueue(500);
  auto& queue = manager.Queue();
  std::vector<std::vector<uint8_t>> records;
  // 502 records: the first 500 fill the queue, number 500 waits until an entry is freed, and
  // number 501 waits when the error arrives.
  for (uint64_t i = 0; i < 502; ++i) {
    records.push_back(Record(2, 100 + i, 5, 0x2, u"f"));
  }
  // Spins until a reader is really waiting for a free entry. Without it the checks and the
  // shutdown below could run before the reader has filled the queue.
  auto waitForBlockedReader = [&] {
    while (queue.GetFreeWaitCount() == 0) std::this_thread::yield();
  };

  // A repeat takes no entry.
  manager.QueueChangeRecord(J::UsnRecord(records[0].data()));
  manager.QueueChangeRecord(J::UsnRecord(records[0].data()));
  EXPECT_EQ(queue.GetUsedCount(), 1u);

  // 500 in flight: the reader waits for a worker to give one back.
  std::thread reader([&] {
    for (size_t i = 1; i <= 500; ++i) manager.QueueChangeRecord(J::UsnRecord(records[i].data()));
  });
  waitForBlockedReader();
  EXPECT_EQ(queue.GetUsedCount(), 500u);
  // Plays the worker: takes one used entry and gives it back. The count drops to 499, the reader
  // wakes and stores its last record, and it is 500 again.
  queue.PutFreeEntry(queue.GetUsedEntry(true), true);
  reader.join();
  EXPECT_EQ(queue.GetUsedCount(), 500u);

  // The pass failed: the waiting reader gets its error.
  std::atomic<uint32_t> code{0};
  std::thread blocked([&] {
    try {
      manager.QueueChangeRecord(J::UsnRecord(records[501].data()));
    } catch (const TQ::YError& error) {
      // Caught inside the thread because an exception leaving a thread's function ends the
      // process; the atomic carries the code to the test.
      code = error.GetCcode();
    }
  });
  waitForBlockedReader();
  // Shutting the queue down with an error wakes the waiting reader and throws that same error in
  // its thread, so readers stop instead of waiting for workers that are gone.
  manager.DeinitializeJournalQueue(
      TQ::YError(CRITICAL, 4242, TQ::YERROR_KIND_STATUS, __LINE__, "test", "test", nullptr));
  blocked.join();
  EXPECT_EQ(code.load(), 4242u);
  // Entries still in flight are dropped with the failed pass, since its volume is to be read in
  // full anyway.
  EXPECT_EQ(queue.GetUsedCount(), 0u);
}

}  // namespace
