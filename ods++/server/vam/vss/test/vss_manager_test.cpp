// The snapshot manager against the scripted snapshot service: the
// requester's lifecycle, the asynchronous wait on the test clock, writer
// lookups, the documents, partial files, failure messages and the dump.
#include "ods++/server/vam/vss/vss_manager.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <string>
#include <thread>

#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/vss_service.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/test/support/trace_capture.h"

namespace {

// Runs the snapshot manager against a scripted service and checks its results together with the
// calls, traces and live objects it leaves behind. A script must be written before the manager is
// constructed, since the constructor already creates the requester. Tests then gather the writers,
// put their components into the backup document where they need one, and ask the manager for
// lookups, documents or messages. Pauses of the test thread move a test clock, so a wait of a
// minute takes no real time.
const char kClass[] = "a1a1a1a1-0000-0000-0000-000000000001";
const char kFirst[] = "b1b1b1b1-0000-0000-0000-000000000001";
const char kSecond[] = "b1b1b1b1-0000-0000-0000-000000000002";
const char kOther[] = "a2a2a2a2-0000-0000-0000-000000000002";
#if KT_VAM_WINVER >= 0x600
// The name under which the service logs the requester's creation depends on the Windows version
// built for. The tests use it both to script a failure and to count creations.
const char kCreate[] = "CreateVssBackupComponentsInternal";
#else
const char kCreate[] = "CreateVssBackupComponents";
#endif

// Both SQL writers share the class id and a component Log below Databases\DB1, so only the
// instance tells their entries apart. One has two partial files and the failures of
// PrepareForBackup and PostRestore, Two has only that of PreRestore, and the other writer has no
// components.
const std::string kWriters =
    std::string("<writers>\n <writer classId=\"") + kClass + "\" instanceId=\"" + kFirst +
    R"(" name="SQL Writer" instanceName="One">
  <component name="Log" logicalPath="Databases\DB1" type="1">
   <partial path="C:\data" fileName="db1.mdf" ranges="0:4096" metadata="meta-1"/>
   <partial path="C:\data" fileName="db1.ldf" ranges="0:512" metadata="meta-2"/>
   <failure step="PrepareForBackup" message="no backup today"/>
   <failure step="PostRestore" message="restore broke"/>
  </component>
 </writer>
 <writer classId=")" +
    kClass + "\" instanceId=\"" + kSecond +
    R"(" name="SQL Writer" instanceName="Two">
  <component name="Log" logicalPath="Databases\DB1" type="1">
   <failure step="PreRestore" message="second instance"/>
  </component>
 </writer>
 <writer classId=")" +
    kOther + R"(" instanceId="b2b2b2b2-0000-0000-0000-000000000001" name="Other Writer"/>
</writers>)";

TQ::YWinUtil::YWinGuid Guid(const char* text) { return TQ::YWinUtil::YWinGuid(TQ::YString(text)); }

// Exposes what the backup and restore steps of the manager use.
class TestManager : public YVssManager {
 public:
  using YVssManager::FindComponent;
  using YVssManager::GetRequester;
  using YVssManager::GetWriterStatusString;
  using YVssManager::IsWriterPresent;
  using YVssManager::LogWriterComponentFailure;
  using YVssManager::SelectedWriterIds;
  using YVssManager::WaitAndCheckForAsyncOperation;

  // Replaces the manager's list with what its requester reports. Lookups by writer find nothing
  // useful before this has run.
  void Gather() { Writers() = GatherWriters(GetRequester()); }
  // Adds every component of the writer to the document.
  void AddAll(const std::shared_ptr<YWriter>& writer) {
    // A failed assertion here leaves only this helper; the calling test is marked as failed but
    // goes on.
    for (const auto& component : writer->m_components)
      ASSERT_EQ(GetRequester()->AddComponent(writer->m_instanceId, writer->m_writerId,
                                             component->m_componentType, component->m_logicalPath,
                                             component->m_name),
                0);
  }
};

std::thread::id g_clockThread;
// Counts pauses of the test thread only, because other threads return from ClockPause before the
// increment.
std::atomic<uint32_t> g_pauses{0};

// The test thread's pauses move the test clock instead of waiting.
void ClockPause(uint32_t ms) {
  // Other threads really sleep. If they moved the clock too, the elapsed times the tests compare
  // would no longer be exact.
  if (std::this_thread::get_id() != g_clockThread) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  ++g_pauses;
  platform::AdvanceTestClock(ms);
}

class VssManagerTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    std::filesystem::create_directories(LibraryMachine::root() / "C" / "data");
    WriteVssService(kWriters);
    // The thread id and the counter are set before the hook is installed, since ClockPause reads
    // the one and changes the other.
    g_clockThread = std::this_thread::get_id();
    g_pauses = 0;
    platform::StartTestClock();
    previous_ = platform::SetPause(&ClockPause);
  }
  void TearDown() override {
    // The former pause comes back before the test clock stops, so that no pause tries to advance a
    // stopped clock.
    platform::SetPause(previous_);
    platform::StopTestClock();
    VamSuite::TearDown();
  }

  platform::Pause previous_ = nullptr;
};

TEST_F(VssManagerTest, TheAsynchronousWaitPollsOnceASecondUntilItsEnd) {
  // Besides the error expected, a row tells how often the operation is polled and cancelled and
  // how many pauses lie between the polls.
  struct Row {
    const char* name;
    const char* script;
    uint32_t code;  // 0: returns
    uint32_t kind;
    size_t polls;
    size_t cancels;
    uint32_t sleeps;
  };
  // With pending=3 the first three polls find the operation running and the fourth finds it done:
  // 4 polls, 3 pauses. Beyond the time-out there are 60 polls, each followed by a pause, and then
  // one cancel. An operation that ended as cancelled is reported with a status error and not
  // cancelled again. In the last row the first poll succeeds and the second returns the error,
  // hence 2 polls and 1 pause.
  const Row rows[] = {
      {"finished at once", "", 0, 0, 1, 0, 0},
      {"finished after 3 s", "[async:GatherWriterStatus]\npending=3\n", 0, 0, 4, 0, 3},
      {"pending beyond the time-out", "[async:GatherWriterStatus]\npending=100\n", 5146,
       TQ::YERROR_KIND_COM, 60, 1, 60},
      {"cancelled", "[async:GatherWriterStatus]\npending=2\nend=cancelled\n", 66,
       TQ::YERROR_KIND_STATUS, 3, 0, 2},
      {"failed", "[async:GatherWriterStatus]\nend=0x8004230F\n", 0x8004230F, TQ::YERROR_KIND_COM, 1,
       0, 0},
      {"a failing poll",
       "[results]\nIVssAsync::QueryStatus=0,0x80004005\n[async:GatherWriterStatus]\npending=5\n",
       0x80004005, TQ::YERROR_KIND_COM, 2, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Written anew for each row and before its manager exists; the call counts below are meant for
    // this row alone.
    WriteVssService(kWriters, row.script);
    TestManager manager;
    YComPtr<platform::IVssAsync> async;
    ASSERT_EQ(manager.GetRequester()->GatherWriterStatus(&async), 0);
    // Reset only after the manager is built and the operation started, so that only the pauses of
    // the wait are counted.
    g_pauses = 0;
    const uint32_t start = platform::TickCount();
    TraceCapture trace;
    if (row.code == 0) {
      manager.WaitAndCheckForAsyncOperation(async.Get(), "GatherWriterStatus", 60);
    } else {
      const TQ::YError error = Thrown(
          [&] { manager.WaitAndCheckForAsyncOperation(async.Get(), "GatherWriterStatus", 60); });
      EXPECT_EQ(error.GetOriginalCcode(), row.code);
      EXPECT_EQ(error.GetType(), row.kind);
      EXPECT_TRUE(
          trace.Contains("Failed to wait for async operation for method GatherWriterStatus"));
    }
    EXPECT_EQ(VssCallsOf("IVssAsync::QueryStatus GatherWriterStatus").size(), row.polls);
    EXPECT_EQ(VssCallsOf("IVssAsync::Cancel").size(), row.cancels);
    EXPECT_EQ(g_pauses.load(), row.sleeps);
    // Each pause has to be exactly one second: the row with 3 pauses moves the clock by 3000 ms.
    // The unsigned difference also holds if the tick count wraps.
    EXPECT_EQ(platform::TickCount() - start, row.sleeps * 1000);
  }
}

TEST_F(VssManagerTest, ATimeOutTracesItsLineBeforeTheFailure) {
  WriteVssService(kWriters, "[async:GatherWriterStatus]\npending=100\n");
  TestManager manager;
  YComPtr<platform::IVssAsync> async;
  ASSERT_EQ(manager.GetRequester()->GatherWriterStatus(&async), 0);
  TraceCapture trace;
  // The error itself is covered by the table above; here only the order of the traces counts.
  Thrown([&] { manager.WaitAndCheckForAsyncOperation(async.Get(), "GatherWriterStatus", 60); });
  std::vector<std::string> lines;
  for (const std::string& text : trace.Texts())
    if (text.find("Vss request ") != std::string::npos ||
        text.find("Failed to wait") != std::string::npos)
      lines.push_back(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Vss request GatherWriterStatus timed out after 60 seconds "),
            std::string::npos);
  EXPECT_NE(lines[1].find("Failed to wait for async operation for method GatherWriterStatus "),
            std::string::npos);
  // The cancel came after the last poll.
  const std::vector<std::string> calls = platform::VssCalls();
  // Read while the manager still lives, because its destructor adds a Release to the log after the
  // cancel.
  EXPECT_EQ(calls.back(), "IVssAsync::Cancel GatherWriterStatus");
}

TEST_F(VssManagerTest, ARefusedRequesterFailsTheConstructor) {
  // Makes the very creation of the requester fail, which happens inside the constructor.
  WriteVssService(kWriters, std::string("[results]\n") + kCreate + "=0x80042302\n");
  TraceCapture trace;
  const TQ::YError error = Thrown([] { YVssManager manager; });
  EXPECT_EQ(error.GetOriginalCcode(), 0x80042302u);
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_COM));
  EXPECT_EQ(error.GetMessageMask(), TRACE_MESSAGE(CRITICAL));
  EXPECT_STREQ(error.GetFunction(), "YVssManager::InitializeVariables");
  // The destructor does not run for an object whose constructor threw, so the constructor itself
  // must leave nothing behind.
  EXPECT_EQ(platform::LiveVssObjects(), 0u);
}

TEST_F(VssManagerTest, ADestroyedManagerReleasesItsRequesterOnceAndLeavesTheRegistry) {
  TQ::YGlobal* global = SvcGetGlobal();
  ASSERT_NE(global, nullptr);
  const TQ::YString snapshot = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7";
  {
    TestManager manager;
    manager.Gather();
    // Gathering uses the requester made by the constructor; a second creation would show here.
    EXPECT_EQ(VssCallsOf(kCreate).size(), 1u);
    // The snapshot is registered under the manager's address, so an entry left after its
    // destruction would point to a dead object. The same path has to resolve inside the block and
    // no longer after it.
    global->RegisterVolumeSnapshot(&manager, snapshot, TQ::YVolume("C:\\"));
    TQ::YString found;
    ASSERT_TRUE(global->ParseSnapshotVolume(snapshot + "\\data", found));
  }
  TQ::YString found;
  EXPECT_FALSE(global->ParseSnapshotVolume(snapshot + "\\data", found));
  EXPECT_EQ(VssCallsOf("IVssBackupComponents::Release").size(), 1u);
  EXPECT_EQ(platform::LiveVssObjects(), 0u);
  EXPECT_EQ(platform::LiveSysStrings(), 0u);
}

TEST_F(VssManagerTest, WritersAreFoundByClassIdInstanceNameAndInstanceId) {
  TestManager manager;
  manager.Gather();
  EXPECT_EQ(manager.FindWriterById(Guid(kClass))->m_instanceName, "One") << "the first instance";
  EXPECT_EQ(manager.FindWriterById(Guid(kClass), "Two")->m_instanceName, "Two");
  EXPECT_EQ(manager.FindWriterByInstanceId(Guid(kSecond))->m_instanceName, "Two");
  EXPECT_EQ(manager.FindWriterByIdNoException(Guid(kOther))->m_writerName, "Other Writer");
  EXPECT_TRUE(manager.IsWriterPresent(Guid(kOther)));

  const TQ::YWinUtil::YWinGuid absent = Guid("deadbeef-0000-0000-0000-000000000000");
  // The variants without exception answer null, while the plain ones throw code 64 for the same
  // ids, as the loop below checks.
  EXPECT_EQ(manager.FindWriterByIdNoException(absent), nullptr);
  EXPECT_EQ(manager.FindWriterByIdNoException(Guid(kClass), "two"), nullptr) << "exact name";
  EXPECT_EQ(manager.FindWriterByInstanceIdNoException(absent), nullptr);
  EXPECT_FALSE(manager.IsWriterPresent(absent));
  for (const auto& lookup :
       std::vector<std::function<void()>>{[&] { manager.FindWriterById(absent); },
                                          [&] { manager.FindWriterById(Guid(kClass), "Three"); },
                                          [&] { manager.FindWriterByInstanceId(absent); }}) {
    const TQ::YError error = Thrown(lookup);
    EXPECT_EQ(error.GetCcode(), 64u);
    EXPECT_EQ(error.GetMessageMask(), TRACE_MESSAGE(VAM_EXC));
  }

  EXPECT_FALSE(manager.IsWriterSelected(Guid(kClass)));
  manager.SelectedWriterIds().push_back(Guid(kClass));
  EXPECT_TRUE(manager.IsWriterSelected(Guid(kClass)));
  // An empty id is refused with an error instead of being answered with false.
  const TQ::YError null = Thrown([&] { manager.IsWriterSelected(GUID{}); });
  EXPECT_EQ(null.GetCcode(), 36u);
  EXPECT_EQ(null.GetMessageMask(), TRACE_MESSAGE(CRITICAL));
}

TEST_F(VssManagerTest, PartialFilesComeFromTheDocumentsEntryOfTheComponent) {
  TestManager manager;
  manager.Gather();
  auto first = manager.FindWriterById(Guid(kClass), "One");
  manager.AddAll(first);
  manager.AddAll(manager.FindWriterById(Guid(kClass), "Two"));
  auto log = first->m_components.front();
  // The document holds two entries with the same path and name, and only that of One has partial
  // files, so a count of 2 shows that its entry was used.
  EXPECT_EQ(manager.GetPartialFileCount(log), 2u);
  TQ::YString path, fileName, ranges, metadata;
  // The index starts at zero, so 1 gives the second partial file, the log file.
  manager.GetPartialFileInformation(log, 1, path, fileName, ranges, metadata);
  EXPECT_EQ(path, "C:\\data");
  EXPECT_EQ(fileName, "db1.ldf");
  EXPECT_EQ(ranges, "0:512");
  EXPECT_EQ(metadata, "meta-2");

  // The logical path compares with case.
  auto otherCase = std::make_shared<YComponent>();
  otherCase->m_writerId = log->m_writerId;
  otherCase->m_name = log->m_name;
  otherCase->m_logicalPath = "databases\\DB1";
  // A component without an entry in the document is an error, not a count of zero.
  const TQ::YError error = Thrown([&] { manager.GetPartialFileCount(otherCase); });
  EXPECT_EQ(error.GetCcode(), 36u);
  EXPECT_EQ(error.GetMessageMask(), TRACE_MESSAGE(CRITICAL));
  // The one object left is the requester of the living manager. What the lookups took from the
  // service has been released, also on the path that threw.
  EXPECT_EQ(platform::LiveVssObjects(), 1u);
  EXPECT_EQ(platform::LiveSysStrings(), 0u);
}

TEST_F(VssManagerTest, TheBackupComponentsDocumentIsKeptWhenTheServiceGivesNone) {
  // Two results in order: the first save succeeds with a document, the second reports success but
  // hands out none.
  WriteVssService(kWriters, "[results]\nIVssBackupComponents::SaveAsXML=0,0:\n");
  TestManager manager;
  manager.Gather();
  manager.AddAll(manager.FindWriterById(Guid(kClass), "Two"));
  const TQ::YString saved = manager.SaveBackupComponentsDocument();
  TiXmlDocument document;
  document.Parse(saved.c_str());
  const TiXmlElement* root = document.RootElement();
  ASSERT_NE(root, nullptr) << saved;
  EXPECT_STREQ(root->Value(), "BACKUP_COMPONENTS");
  const TiXmlElement* writer = root->FirstChildElement("WRITER_COMPONENTS");
  ASSERT_NE(writer, nullptr);
  EXPECT_STREQ(writer->Attribute("writerId"), kClass);
  EXPECT_STREQ(writer->Attribute("instanceName"), "Two");
  const TiXmlElement* component = writer->FirstChildElement("COMPONENT");
  ASSERT_NE(component, nullptr);
  EXPECT_STREQ(component->Attribute("logicalPath"), "Databases\\DB1");
  EXPECT_STREQ(component->Attribute("componentName"), "Log");

  // The second call hands out no document: the first stays.
  manager.AddAll(manager.FindWriterById(Guid(kClass), "One"));
  EXPECT_EQ(manager.SaveBackupComponentsDocument(), saved);
  EXPECT_EQ(manager.GetCurrentBackupComponentsDocument(), saved);
}

TEST_F(VssManagerTest, AWritersMetadataDocumentIsEmptyOnceTheServiceNoLongerReportsIt) {
  TestManager manager;
  manager.Gather();
  auto second = manager.FindWriterById(Guid(kClass), "Two");
  const TQ::YString xml = manager.GetCurrentWriterMetadataDocument(second);
  // Both writers have the same class id, so finding only the second instance's id shows that the
  // document is picked by instance.
  EXPECT_NE(xml.find(std::string("instanceId=\"") + kSecond + "\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find(kFirst), std::string::npos) << xml;

  // A writer made by hand whose instance id the script does not list. The manager answers with an
  // empty text and a trace instead of throwing.
  auto gone = std::make_shared<YWriter>(Guid(kClass), Guid("b1b1b1b1-0000-0000-0000-00000000000f"),
                                        "SQL Writer");
  TraceCapture trace({VAM_VSS});
  EXPECT_EQ(manager.GetCurrentWriterMetadataDocument(gone), "");
  EXPECT_TRUE(trace.Contains("Cannot load writer metadata document for SQL Writer"));
}

TEST_F(VssManagerTest, AComponentFailureTracesOnlyTheMessagesThatAreSet) {
  TestManager manager;
  manager.Gather();
  auto first = manager.FindWriterById(Guid(kClass), "One");
  // Two goes into the document before One, so a search that stopped at the first entry of the
  // class would trace "second instance" instead.
  manager.AddAll(manager.FindWriterById(Guid(kClass), "Two"));
  manager.AddAll(first);
  TraceCapture trace({VAM_VSS});
  const GUID writerId = first->m_writerId, instanceId = first->m_instanceId;
  manager.LogWriterComponentFailure(&writerId, &instanceId);
  std::vector<std::string> lines;
  const std::string prefix = "YVssManager ";
  for (const std::string& text : trace.Texts()) {
    // The lines are compared without the class name in front, and each of them has to carry it.
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    lines.push_back(text.substr(prefix.size()));
  }
  // There is no line for PreRestore, because One has no message for that step. The line for
  // PrepareForBackup depends on the Windows version built for.
  EXPECT_EQ(lines, (std::vector<std::string> {
              "   Writer   Id Writer Name: SQL Writer", "              Name: Log",
                  "      Logical Path: Databases\\DB1",
#if KT_VAM_WINVER >= 0x600
                  "      Prepare For Backup Failure Message: no backup today",
#endif
                  "      Post Restore Failure Message: restore broke",
            }));
  EXPECT_EQ(platform::LiveVssObjects(), 1u);
  EXPECT_EQ(platform::LiveSysStrings(), 0u);
}

TEST_F(VssManagerTest, TheDumpIsFramedAndOnlyWrittenAtALevelThatIsOn) {
  TestManager manager;
  manager.Gather();
  manager.SelectedWriterIds().push_back(Guid(kOther));
  {
    TraceCapture trace;
    // Neither level is switched on in this capture, so not even the frame of the dump may appear.
    manager.LogDump(500);
    manager.LogDump(VAM_VSS_DETAIL);  // off
    EXPECT_TRUE(trace.Lines().empty());
  }
  TraceCapture trace({VAM_VSS});
  manager.LogDump(VAM_VSS);
  const std::vector<std::string> texts = trace.Texts();
  // Stops here if the dump is too short, since the checks below index from both ends.
  ASSERT_GT(texts.size(), 4u);
  EXPECT_EQ(texts.front(), std::string(30, '='));
  EXPECT_EQ(texts[1], "Comprehensive YVssManager dump:");
  EXPECT_EQ(texts[2], "m_snapshotSetID: {00000000-00000000-00000000-00000000}");
  EXPECT_EQ(texts.back(), std::string(23, '='));
  EXPECT_EQ(texts[texts.size() - 2], "End of YVssManager dump");
  EXPECT_EQ(texts[texts.size() - 3], "m_bPreRestored = false");
  EXPECT_TRUE(trace.Contains("Instantiated writers:"));
  EXPECT_TRUE(trace.Contains("    Writer id: {A2A2A2A2-"));
  // The selected ids are printed as four 32-bit numbers. The last four bytes of this id are 00 00
  // 00 02, which read as a little-endian number give 02000000.
  EXPECT_TRUE(trace.Contains("  {A2A2A2A2-00000000-00000000-02000000}"));
}

TEST_F(VssManagerTest, WriterStateTexts) {
  TestManager manager;
  EXPECT_EQ(manager.GetWriterStatusString(1), "VSS_WS_STABLE");
  // A number without a text gives an empty string, both in the gap before 16 and after it.
  EXPECT_EQ(manager.GetWriterStatusString(15), "");
  EXPECT_EQ(manager.GetWriterStatusString(16), "VSS_WS_COUNT");
  EXPECT_EQ(manager.GetWriterStatusString(17), "");
}

}  // namespace
