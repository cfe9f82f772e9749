// The change-journal manager over the folder drives' journals: the range
// from the last backup's state to the snapshot's moment, the refusals that
// send a volume to the full pass, the journal state in the object XML, the
// last object XML as input, and the journal cache.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/journal/test/journal_suite.h"
#include "ods++/server/vam/journal/y_usn_journal_manager.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/clock.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/usn_journal.h"
#include "platform/volume_table.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_usn_journal.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace {

using Descriptors = YUsnJournalManager::Descriptors;

// Adds nothing to JournalSuite: the drives, job_, trace and XML helpers the tests below use come
// from there, and a separate class just gives them their own suite name.
class UsnJournalManagerTest : public JournalSuite {};

const std::vector<Rule> kDataOnC = {{"C:\\data\\", "*", false}};

// Checks where the range ends by moving the snapshot's time across the stamps of real journal
// records, then chains two backups through the saved XML to show that no change is lost or told
// twice between them.
TEST_F(UsnJournalManagerTest, TheRangeEndsAtTheFirstRecordTheSnapshotDoesNotHold) {
  platform::StartTestClock();
  // Taken before the files are written, so the state saved with it makes the range start just
  // ahead of their records.
  const int64_t first = Data('C').NextUsn;
  std::ofstream(LibraryMachine::root() / "C/data/before1") << "x";
  std::ofstream(LibraryMachine::root() / "C/data/before2") << "x";
  // The result is dropped. What counts is that the journal is queried before the clock moves, so
  // that earlier and later stamps differ; with equal stamps the ASSERT_LT below would stop the
  // test.
  Data('C');
  platform::AdvanceTestClock(5000);
  std::ofstream(LibraryMachine::root() / "C/data/after") << "x";
  std::vector<int64_t> usns;
  const std::vector<int64_t> stamps = Stamps('C', first, &usns);
  ASSERT_GE(stamps.size(), 3u);
  // Index of the first record stamped later than the first one: stamps t, t, u give 2. If it
  // reached stamps.size(), the indexing in the cases would run past the end, hence the assertion
  // after the loop.
  size_t firstAfter = 0;
  while (firstAfter < stamps.size() && stamps[firstAfter] == stamps.front()) ++firstAfter;
  ASSERT_LT(firstAfter, stamps.size());
  // Read again after the last write, so NextUsn lies behind the record of "after" and is the right
  // end when the snapshot holds everything.
  const J::UsnJournalData data = Data('C');

  // The end is exclusive. A snapshot at exactly a record's stamp leaves that record out, so the
  // second case gives the empty range from first to first, while one tick past the last stamp
  // takes the range up to NextUsn.
  const struct {
    const char* name;
    int64_t snapshot;
    int64_t end;
  } cases[] = {
      {"records before and after", stamps[firstAfter], usns[firstAfter]},
      {"none before", stamps.front(), first},
      {"all before", stamps.back() + 1, data.NextUsn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    job_.vss.time = c.snapshot;
    Manager manager;
    manager.Initialize(
        Context(kDataOnC, LastXml(kDataOnC, State('C', data.UsnJournalID, first))).get());
    TraceCapture trace({USN});
    // The m_nextUsn handed back is the end of this backup's range, cut at the snapshot, and not
    // the journal's own NextUsn; the first USN and the journal ID are the journal's as they stand.
    const YVamOfsJournaledVolumeInfo info = manager.GetJournaledVolumeInfo(Volume('C'));
    EXPECT_EQ(info.m_nextUsn, c.end);
    EXPECT_EQ(info.m_firstUsn, data.FirstUsn);
    EXPECT_EQ(info.m_usnJournalId, data.UsnJournalID);
    EXPECT_TRUE(trace.Contains(": USN journal range to process is : [" + std::to_string(first) +
                               ", " + std::to_string(c.end) + "]."))
        << Text(trace);
  }

  // The next backup starts where this one ended, through the object XML.
  job_.vss.time = stamps[firstAfter];
  // Held in a variable because SaveXml writes into its m_objectXml, which is read below. The last
  // XML has a root element but neither journal state nor selections, as for a first backup.
  auto context = Context(kDataOnC, "<Object/>");
  Manager firstBackup;
  firstBackup.Initialize(context.get());
  TraceCapture trace({USN, CRITICAL});
  Descriptors fallback;
  firstBackup.BackupChanges(fallback);
  // With no saved state there is no start to resume from, so the search for the range's end begins
  // at the journal's first USN. That search still has to run, since its result is the state saved
  // for the next backup.
  EXPECT_TRUE(
      trace.Contains("(Handling Exception) Unable to get NextUsnToBackup: starting search "
                     "at beginning of journal: " +
                     std::to_string(data.FirstUsn)))
      << Text(trace);
  EXPECT_TRUE(trace.Contains("No selections saved for this volume: C:\\"));
  // Without saved selections the volume goes to the full pass, so its one include is handed back.
  ASSERT_EQ(fallback.size(), 1u);
  firstBackup.SaveXml();
  // Equals the USN of the first record the snapshot did not hold, and becomes the start of the
  // second backup's range.
  const int64_t end = firstBackup.JournalInfo().m_volumes.front().m_nextUsn;
  const std::string saved = Print(context->m_objectXml);
  EXPECT_NE(saved.find("nextUsn=\"" + std::to_string(end) + "\""), std::string::npos) << saved;

  // The next snapshot holds every change.
  job_.vss.time = INT64_MAX;
  Manager second;
  // Cuts just the JournalInfo element out of the saved XML, to place it in a last object XML that
  // has selections too; 14 is the length of the closing tag, which find alone would leave off.
  second.Initialize(
      Context(kDataOnC, LastXml(kDataOnC, saved.substr(saved.find("<JournalInfo"),
                                                       saved.find("</JournalInfo>") + 14 -
                                                           saved.find("<JournalInfo"))))
          .get());
  TraceCapture next({USN, CRITICAL});
  Descriptors again;
  second.BackupChanges(again);
  EXPECT_TRUE(next.Contains("Volume C:\\: Saved selections match those used for last backup."));
  EXPECT_TRUE(next.Contains(": USN journal range to process is : [" + std::to_string(end) + ", "))
      << Text(next);
  // The change the first backup's snapshot did not hold is this one's.
  EXPECT_TRUE(again.empty()) << Text(next);
  // The records of before1 and before2 lie below the saved USN and are not told again. A multiset
  // ignores the order of calls but would still show one made twice.
  EXPECT_EQ(second.CallSet(), (std::multiset<Manager::Call>{{"backup", "C:\\data\\after", false}}))
      << Text(next);
}

// Calls GetNextUsnToBackup directly with made-up journal data, so that each reason for refusing
// the saved start of 5000 can be reached alone.
TEST_F(UsnJournalManagerTest, TheStartIsWhereTheLastBackupStoppedWhileTheJournalCoversIt) {
  const J::UsnJournalData data = Data('C');
  const uint64_t id = data.UsnJournalID;
  Manager manager;
  manager.Initialize(Context(kDataOnC, LastXml(kDataOnC, State('C', id, 5000))).get());
  // Builds the journal as it is supposed to stand now. Only its ID and first USN vary; the next
  // USN stays at 9000, past the saved 5000.
  auto current = [&](uint64_t journal, int64_t firstUsn) {
    YVamOfsJournaledVolumeInfo info;
    info.m_volumeGuidPath = Guid('C').c_str();
    info.m_usnJournalId = journal;
    info.m_firstUsn = firstUsn;
    info.m_nextUsn = 9000;
    return info;
  };
  // The boundary: a journal starting exactly at the saved USN still holds the next record to read,
  // so nothing is lost and 5000 is accepted.
  EXPECT_EQ(manager.GetNextUsnToBackup(Volume('C'), current(id, 5000)), 5000);
  EXPECT_EQ(manager.GetNextUsnToBackup(Volume('C'), current(id, 10)), 5000);

  // Read before the refused call, because that call itself changes the size.
  const uint64_t size = data.MaximumSize;
  TraceCapture trace({USN, CRITICAL});
  // One USN past the boundary: 5000 is no longer in the journal, so a change may be missing and
  // the range is refused.
  const TQ::YError gone =
      Thrown([&] { manager.GetNextUsnToBackup(Volume('C'), current(id, 5001)); });
  EXPECT_EQ(gone.GetCcode(), 12011u);
  EXPECT_NE(std::string(gone.GetSummary().c_str())
                .find("Journal's first USN '5001' is greater than the saved last USN '5000'"),
            std::string::npos);
  EXPECT_TRUE(trace.Contains(
      "Volume C:\\: USN journal does not cover period from last backup; expanding its size."));
  // Besides throwing, the refusal doubles the journal's maximum size, so that it can span a longer
  // time between backups.
  EXPECT_EQ(Data('C').MaximumSize, 2 * size);

  // The first USN is 0 here, so the saved 5000 would be covered and the differing ID is the one
  // reason left to refuse. USNs of another journal cannot be compared with the saved one.
  const TQ::YError renewed =
      Thrown([&] { manager.GetNextUsnToBackup(Volume('C'), current(id + 1, 0)); });
  EXPECT_NE(
      std::string(renewed.GetSummary().c_str())
          .find("Journal ID '" + std::to_string(id + 1) + "' does not match saved journal ID '" +
                std::to_string(id) + "' on volume: C:\\"),
      std::string::npos);
  // The journal data still carries the GUID path of C:, which has a saved state, yet the refusal
  // names D:. The state is thus looked up by the volume passed in.
  const TQ::YError none = Thrown([&] { manager.GetNextUsnToBackup(Volume('D'), current(id, 0)); });
  EXPECT_NE(std::string(none.GetSummary().c_str()).find("No journal state saved for volume D:\\"),
            std::string::npos);
}

TEST_F(UsnJournalManagerTest, ANewJournalIdTakesTheFullPass) {
  job_.vss.time = INT64_MAX;
  const uint64_t id = Data('C').UsnJournalID;
  Manager manager;
  // The saved ID is 7 off the live one, as if the journal had been made anew since the last
  // backup.
  manager.Initialize(Context(kDataOnC, LastXml(kDataOnC, State('C', id + 7, 100))).get());
  TraceCapture trace({USN, CRITICAL});
  Descriptors fallback;
  manager.BackupChanges(fallback);
  EXPECT_TRUE(trace.Contains("Journal ID '" + std::to_string(id) + "'")) << Text(trace);
  EXPECT_TRUE(trace.Contains("starting search at beginning of journal"));
  // The refusal comes before the third pass begins, so no change is handed over twice, once by
  // that pass and again by the full one.
  EXPECT_FALSE(trace.Contains("Begin 3rd pass"));
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(std::string(fallback.front()->GetPath().c_str()), "C:\\data\\");
}

// One manager serves four volumes with different fates: C: is disabled by name, D: is read from
// its journal, E: is FAT32 and F: starts without a journal. A refusal on one must not spill over
// to the others.
TEST_F(UsnJournalManagerTest, VolumesTheJournalCannotServeFallBackToTheFullPass) {
  job_.vss.time = INT64_MAX;
  const std::vector<Rule> rules = {{"C:\\data\\", "*", false},    {"C:\\data\\sub\\", "*", true},
                                   {"D:\\data\\", "*", false},    {"E:\\data\\", "*", false},
                                   {"E:\\data\\", "*.tmp", true}, {"F:\\data\\", "*", false}};
  // Both states sit at the present end of their journals, so C: could be served as well as D: if
  // it were not disabled.
  const std::string state =
      "<JournalInfo version=\"1.0\"><JournaledVolume volumeGuidPath=\"" + Guid('C') +
      "\" usnJournalId=\"" + std::to_string(Data('C').UsnJournalID) + "\" nextUsn=\"" +
      std::to_string(Data('C').NextUsn) + "\"/><JournaledVolume volumeGuidPath=\"" + Guid('D') +
      "\" usnJournalId=\"" + std::to_string(Data('D').UsnJournalID) + "\" nextUsn=\"" +
      std::to_string(Data('D').NextUsn) + "\"/></JournalInfo>";
  WriteConfiguration("");
  auto context = Context(rules, LastXml(rules, state));
  Manager manager;
  manager.Initialize(context.get());
  // The explicit YString matters: a bare literal would rather bind to a bool parameter, like the
  // one true is passed to in a later test, since pointer to bool is a standard conversion and
  // takes precedence over a user-defined one.
  manager.DisableThirdPass(TQ::YString("C:"));
  TraceCapture trace({USN, CRITICAL});
  Descriptors fallback;
  manager.BackupChanges(fallback);
  const std::string text = Text(trace);

  std::set<std::string> back;
  for (const auto& d : fallback) back.insert(d->GetPath().c_str());
  EXPECT_EQ(back, (std::set<std::string>{"C:\\data\\", "E:\\data\\", "F:\\data\\"}));
  EXPECT_TRUE(manager.IsRecordInJournaledVolume("D:\\data\\x"));
  // C: has a valid saved state, but its files come from the full pass, so its records must not
  // count as covered by the journal.
  EXPECT_FALSE(manager.IsRecordInJournaledVolume("C:\\data\\x"));
  EXPECT_NE(text.find("USN journal backups have been disabled for volume: C:\\"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("disabled for volume: D:"), std::string::npos);
  EXPECT_NE(text.find("Volume D:\\: Iterating USN journal records for volume: D:\\"),
            std::string::npos);
  // A journal made during this backup has no record of earlier changes, so F: takes the full pass
  // this time.
  EXPECT_NE(text.find("USN journal not active; creating (Skipping journal iteration due to empty "
                      "journal): F:\\"),
            std::string::npos);
  EXPECT_EQ(text.find("Volume E:\\"), std::string::npos) << "no journal call for FAT32";
  EXPECT_NO_THROW(Data('F'));

  // C: and D: keep a state; E: (FAT32) and F: (journal just made) none.
  std::set<std::string> saved;
  // Being disabled costs C: the third pass but not its state, so a later backup can still start
  // from it.
  for (const auto& v : manager.JournalInfo().m_volumes) saved.insert(v.m_volumeGuidPath.c_str());
  EXPECT_EQ(saved, (std::set<std::string>{Guid('C'), Guid('D')}));
}

TEST_F(UsnJournalManagerTest, AJournalBeingDeletedIsRefused) {
  job_.vss.time = INT64_MAX;
  // The ID is read before the deletion starts, since the delete request has to name the journal it
  // is for.
  const J::UsnJournalData data = Data('D');
  TQ::YWinUtil::YWinHandle handle = J::OpenVolumeForJournaling(Volume('D'), true);
  platform::DELETE_USN_JOURNAL_DATA del{data.UsnJournalID, 1};
  uint32_t returned = 0;
  ASSERT_TRUE(platform::DeviceIoControl(handle, platform::FSCTL_DELETE_USN_JOURNAL, &del,
                                        sizeof del, nullptr, 0, &returned));
  const std::vector<Rule> rules = {{"D:\\data\\", "*", false}};
  Manager manager;
  manager.Initialize(Context(rules, LastXml(rules, "")).get());
  TraceCapture trace({USN, CRITICAL});
  Descriptors fallback;
  manager.BackupChanges(fallback);
  EXPECT_TRUE(trace.Contains("USN journal delete in progress; unable to continue: D:\\"))
      << Text(trace);
  EXPECT_EQ(fallback.size(), 1u);
  // Unlike a volume that is merely disabled, this one keeps no state: a USN of a journal that is
  // going away would be of no use to the next backup.
  EXPECT_TRUE(manager.JournalInfo().m_volumes.empty());
}

// A journal holds just the changes since the last backup. A file that was not selected then and
// has not changed since has no record, so selections that widen cannot be served from the journal.
TEST_F(UsnJournalManagerTest, SelectionsAreComparedWithThoseOfTheLastBackup) {
  job_.vss.time = INT64_MAX;
  const Rule data = {"C:\\data\\", "*", false};
  const Rule other = {"C:\\other\\", "*", false};
  const Rule sub = {"C:\\data\\sub\\", "*", true};
  const Rule tmp = {"C:\\data\\", "*.tmp", true};
  const struct {
    const char* name;
    std::vector<Rule> last, now;
    const char* refusal;  // null: the pass goes on
    // match is set for identical lists alone: swapped includes lose the "match" line and still go
    // on. applied is set when an exclusion is new, as with *.tmp over {data}, because files saved
    // last time now have to be left out.
    bool match, applied;
  } cases[] = {
      {"same", {data, sub}, {data, sub}, nullptr, true, false},
      {"other order", {data, other}, {other, data}, nullptr, false, false},
      {"exclusion removed",
       {data, sub},
       {data},
       "An exclusion was removed.  Falling back to second pass for volume: C:\\",
       false,
       false},
      {"include added",
       {data},
       {data, other},
       "Selections do not match those used for last backup: C:\\",
       false,
       false},
      {"include removed",
       {data, other},
       {data},
       "Selections do not match those used for last backup: C:\\",
       false,
       false},
      {"exclusion added", {data}, {data, tmp}, nullptr, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manager manager;
    // The saved state is the journal's present end, so no case depends on changed files and the
    // outcome rests on the two rule lists.
    manager.Initialize(
        Context(c.now, LastXml(c.last, State('C', Data('C').UsnJournalID, Data('C').NextUsn)))
            .get());
    TraceCapture trace({USN, CRITICAL, VAM_EXCLUDE});
    Descriptors fallback;
    manager.BackupChanges(fallback);
    const std::string text = Text(trace);
    // Comparing the search result with a bool also demands that the line is absent wherever match
    // is false; the check on applied works the same way.
    EXPECT_EQ(
        text.find(": Saved selections match those used for last backup.") != std::string::npos,
        c.match)
        << text;
    if (c.refusal) {
      EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
      EXPECT_EQ(text.find("Iterating USN journal records"), std::string::npos);
    } else {
      EXPECT_NE(text.find("Iterating USN journal records"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("Applying exclusion descriptor: ") != std::string::npos, c.applied) << text;
  }
}

// job_.vss.time is left unset here, unlike in the other tests that run the pass. Without the
// snapshot's time the range has no end, so there is nothing to read and no state worth saving.
TEST_F(UsnJournalManagerTest, NoSnapshotTimeTakesTheFullPassAndKeepsNoState) {
  Manager manager;
  manager.Initialize(Context(kDataOnC, LastXml(kDataOnC, "")).get());
  TraceCapture trace({USN, CRITICAL});
  Descriptors fallback;
  manager.BackupChanges(fallback);
  EXPECT_TRUE(trace.Contains("not found in creation time map"));
  EXPECT_EQ(fallback.size(), 1u);
  EXPECT_TRUE(manager.JournalInfo().m_volumes.empty());
  EXPECT_FALSE(manager.IsRecordInJournaledVolume("C:\\data\\x"));
}

TEST_F(UsnJournalManagerTest, FlagsAndTheObjectXml) {
  Manager fresh;
  EXPECT_FALSE(fresh.IsInitialized());
  EXPECT_FALSE(fresh.IsRecordInJournaledVolume("C:\\data\\file"));
  Descriptors none;
  // Before Initialize the pass refuses with an error, while SaveXml and the record query are
  // harmless, so cleanup code may call them on a manager that never started.
  EXPECT_EQ(Thrown([&] { fresh.BackupChanges(none); }).GetCcode(), 12011u);
  EXPECT_NO_THROW(fresh.SaveXml());

  // A file failure: the marker before the journal state, which is still
  // gathered with the third pass disabled.
  job_.vss.time = INT64_MAX;
  auto context = Context(kDataOnC, "<Object/>");
  Manager manager;
  manager.Initialize(context.get());
  EXPECT_TRUE(manager.IsInitialized());
  // The bool form disables the third pass without naming a volume.
  manager.DisableThirdPass(true);
  manager.SetFileFailure();
  Descriptors fallback;
  manager.BackupChanges(fallback);
  manager.SaveXml();
  const std::string xml = Print(context->m_objectXml);
  const size_t marker = xml.find("<DisableThirdPassDueToFileError");
  const size_t info = xml.find("<JournalInfo version=\"1.0\"");
  ASSERT_NE(marker, std::string::npos) << xml;
  ASSERT_NE(info, std::string::npos) << xml;
  EXPECT_LT(marker, info);
  EXPECT_NE(xml.find("volumeGuidPath=\"" + Guid('C') + "\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("usnJournalId=\"" + std::to_string(Data('C').UsnJournalID) + "\""),
            std::string::npos);
}

TEST_F(UsnJournalManagerTest, TheLastObjectXmlAsInput) {
  // A version this agent does not know fails Initialize with 3022.
  Manager manager;
  // The version is checked while the last XML is read, so a bad one surfaces from Initialize and
  // leaves the manager uninitialised.
  auto bad = Context(kDataOnC, LastXml(kDataOnC, "<JournalInfo version=\"1.1\"/>"));
  EXPECT_EQ(Thrown([&] { manager.Initialize(bad.get()); }).GetCcode(), 3022u);
  EXPECT_FALSE(manager.IsInitialized());

  // Dirty paths: one that climbs out of its volume, one deleted since, a
  // device name.
  const std::string dirty =
      "<DirtyPaths><DirtyPath path=\"C:\\data\\..\\..\\x\"/><DirtyPath path=\"C:/gone\"/>"
      "<DirtyPath path=\"C:\\data\\con\"/>"
      "<DirtyPath path=\"C:/data/sub\"/></DirtyPaths>";
  const std::vector<Rule> climbing = {{"C:\\data\\", "*", false}};
  std::string last = LastXml(climbing, "", dirty);
  // An include whose path climbs is skipped too.
  const size_t includes = last.find("<Includes>") + 10;
  TiXmlDocument climb;
  TiXmlElement holder("Includes");
  // A real descriptor is saved first and just its path is replaced, so the remaining attributes
  // are what the reader expects and the path is the only odd thing about it.
  TQ::YFileDescriptor("C:\\data\\", "*", true, false).SaveToXmlNode(&holder);
  TiXmlElement* descriptor = holder.FirstChildElement();
  descriptor->SetAttribute("path", "C:\\data\\..\\..\\");
  TiXmlPrinter printer;
  descriptor->Accept(&printer);
  last.insert(includes, printer.CStr());
  TraceCapture trace({USN});
  Manager reader;
  reader.Initialize(Context(climbing, last).get());
  const std::string text = Text(trace);
  // The first ".." cancels data and the second would leave the volume. The path is reported as
  // stored and treated like one that no longer exists.
  EXPECT_NE(text.find("    dirty path: C:\\data\\..\\..\\x (not processing - file was deleted "
                      "from system)"),
            std::string::npos)
      << text;
  // Stored with a forward slash and reported with a backslash, so stored paths are normalised
  // before use.
  EXPECT_NE(text.find("    dirty path: C:\\gone (not processing - file was deleted from system)"),
            std::string::npos);
  // A device name is no folder of the volume, whatever the host holds.
  EXPECT_NE(text.find("Stored path refused: C:\\data\\con: "), std::string::npos) << text;
  // The newline is part of the check: it proves that no "(not processing" remark follows, so this
  // path was accepted.
  EXPECT_NE(text.find("    dirty path: C:\\data\\sub\n"), std::string::npos);
  EXPECT_NE(text.find("File descriptor path does not exist on system: C:\\data\\..\\..\\"),
            std::string::npos)
      << text;

  TraceCapture rootless({USN});
  Manager empty;
  // With no last XML at all, both loads report the missing root element and Initialize still
  // succeeds.
  empty.Initialize(Context(kDataOnC).get());
  EXPECT_TRUE(rootless.Contains("No dirty paths found: No root element in XML Document"));
  EXPECT_TRUE(
      rootless.Contains("Unable to load info about last backup: No root element in XML "
                        "Document"));
}

// A key is the parent ID, the file ID, the name's bytes and one flag byte. IDs take 8 bytes in
// version 2 records and 16 in version 3, so with this name a key is 25 or 41 bytes long.
TEST_F(UsnJournalManagerTest, CacheKeys) {
  const struct {
    uint16_t version;
    uint32_t reason;
    size_t width;
    char flag;
  } cases[] = {
      {2, 0x100, 8, 0},      {2, 0x1000, 8, 1},  {3, 0x100, 16, 0},    {3, 0x200, 16, 1},
      {2, 0x80000000, 8, 0}, {2, 0x10000, 8, 1}, {3, 0x100000, 16, 1}, {3, 0x2000, 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Record takes the file ID before the parent ID, while the key stores the parent first.
    const std::vector<uint8_t> raw = Record(c.version, 0x1111, 0x2222, c.reason, u"name");
    const std::string key = Manager::JournalCacheKey(J::UsnRecord(raw.data()));
    ASSERT_EQ(key.size(), 2 * c.width + 8 + 1);
    uint64_t parent = 0, file = 0;
    // memcpy because the key's bytes need not be aligned for a uint64_t. In version 3 this reads
    // the first half of each 16-byte ID.
    std::memcpy(&parent, key.data(), 8);
    std::memcpy(&file, key.data() + c.width, 8);
    EXPECT_EQ(parent, 0x2222u);
    EXPECT_EQ(file, 0x1111u);
    // The length is given because the UTF-16 name contains zero bytes, at the first of which a
    // plain literal would end.
    EXPECT_EQ(key.substr(2 * c.width, 8), std::string("n\0a\0m\0e\0", 8));
    EXPECT_EQ(key.back(), c.flag);
  }
}

// Each OpenJournalCache starts an empty store under a new name and drops the one before it, and
// the last goes with the manager; hence the inner scope around it.
TEST_F(UsnJournalManagerTest, TheCacheTellsNewRecordsOnceAndGoesWithTheManager) {
  const std::filesystem::path index = LibraryMachine::root() / "G" / "index";
  auto caches = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(index))
      if (entry.path().filename().string().find(" - Cache.db") != std::string::npos)
        names.insert(entry.path().filename().string());
    return names;
  };
  std::set<std::string> seen;
  {
    Manager manager;
    manager.Initialize(Context(kDataOnC).get());
    manager.OpenJournalCache();
    seen = caches();
    EXPECT_EQ(seen.size(), 1u);
    const auto create = Record(2, 5, 6, 0x100, u"a.txt");
    // The same file, parent and name as the record above, but reason 0x1000 sets the key's flag
    // where 0x100 leaves it clear, so this one counts as new.
    const auto oldName = Record(2, 5, 6, 0x1000, u"a.txt");
    EXPECT_TRUE(manager.PutToJournalCache(J::UsnRecord(create.data())));
    EXPECT_TRUE(manager.PutToJournalCache(J::UsnRecord(oldName.data())));
    EXPECT_FALSE(manager.PutToJournalCache(J::UsnRecord(create.data())));

    // Two reader threads putting the same keys: each key new to one only.
    std::vector<std::vector<uint8_t>> records;
    for (uint64_t i = 0; i < 2000; ++i) records.push_back(Record(3, 100 + i, 7, 0x2, u"f"));
    // Each put that finds its key new adds 1. With 2000 keys, a key told as new to both threads
    // would push the sum above 2000 and one told to neither would leave it below.
    std::atomic<size_t> fresh{0};
    auto put = [&] {
      for (const auto& r : records) fresh += manager.PutToJournalCache(J::UsnRecord(r.data()));
    };
    std::thread a(put), b(put);
    a.join();
    b.join();
    EXPECT_EQ(fresh.load(), records.size());

    // The next volume's pass: a new store, the last one gone, empty again.
    manager.OpenJournalCache();
    const std::set<std::string> now = caches();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(seen.count(*now.begin()), 0u);
    seen.insert(*now.begin());
    // This key was refused as a repeat in the previous store; that it is new again shows nothing
    // was carried over.
    EXPECT_TRUE(manager.PutToJournalCache(J::UsnRecord(create.data())));
    const std::string path = manager.Cache().Path().c_str();
    EXPECT_EQ(path.find("G:\\index\\"), 0u) << path;
  }
  EXPECT_EQ(seen.size(), 2u);
  // The manager has left its scope, so no store may be left in the index folder.
  EXPECT_TRUE(caches().empty());
}

}  // namespace
