// The ESE backup client of the emulated server through the agent's
// wrappers: the traces of each call, the record in "ese.calls", scripted
// failures in turn, backup and restore over the machine's drives, and
// nothing left live.
#include "platform/ese_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ods/dd/exc/ese_calls.h"
#include "ods/dd/exc/test/ex2_suite.h"
#include "platform/utf16_text.h"
#include "sup/test/support/trace_capture.h"

namespace {

using platform::ESE_INSTANCE_INFO;

// Calls the agent's ESE wrappers against the emulated server and checks results, traces and the
// log of calls. A test owns what it obtains: node trees, instance information, file lists and
// contexts each go back through their own release call. TearDown counts live objects, so a
// forgotten release fails the test even when every other check passed.
class EseClientTest : public Ex2Suite {
 protected:
  void TearDown() override {
    EXPECT_EQ(platform::EseLiveObjects(), 0u);
    Ex2Suite::TearDown();
  }

  // Walks a list of strings that ends with an empty string. Each step skips the text and its
  // terminating null, so "a", null, "b", null, null gives a and b. A null list gives no names.
  std::vector<std::string> Names(const char16_t* list) {
    std::vector<std::string> names;
    for (const char16_t* at = list; at && *at; at += std::char_traits<char16_t>::length(at) + 1) {
      std::string name;
      platform::Utf16ToUtf8Text(at, &name);
      names.push_back(name);
    }
    return names;
  }
  // The first field of each line of "ese.calls" and its result.
  std::vector<std::string> CallResults() {
    std::vector<std::string> out;
    for (const std::string& line : Calls())
      out.push_back(line.substr(0, line.find('\t')) + " " + line.substr(line.rfind('\t') + 1));
    return out;
  }
};

TEST_F(EseClientTest, AStoppedStoreRefusesTheOpens) {
  TraceCapture trace({EXCHANGE, CRITICAL});
  HANDLE manager = nullptr, service = nullptr;
  ASSERT_EQ(platform::OpenServiceManager("", &manager), 0u);
  ASSERT_EQ(platform::OpenService(manager, "MSExchangeIS", &service), 0u);
  uint32_t state = 0;
  // With the store's service stopped, each of the four opening calls below must return
  // ESE_NOT_RUNNING. None of them hands out anything, so there is nothing to release.
  ASSERT_EQ(platform::ControlServiceStop(service, &state), 0u);
  platform::CloseServiceHandle(service);
  platform::CloseServiceHandle(manager);

  uint32_t count = 0;
  ESE_INSTANCE_INFO* info = nullptr;
  void* context = nullptr;
  EXPECT_EQ(Ex2Prepare(u"EXCHSRV", &count, &info, &context), platform::ESE_NOT_RUNNING);
  EXPECT_TRUE(trace.Contains("EX2: Calling HrESEBackupPrepare"));
  EXPECT_TRUE(trace.Contains("EX2: HrESEBackupPrepare failed [c7ff07d7]"));
  platform::ESE_NODE* tree = nullptr;
  EXPECT_EQ(Ex2GetNodes(&tree), platform::ESE_NOT_RUNNING);
  EXPECT_EQ(Ex2RestoreOpen(u"EXCHSRV", u"First Storage Group", u"C:\\Temp", &context),
            platform::ESE_NOT_RUNNING);
  EXPECT_EQ(Ex2RestoreReopen(u"EXCHSRV", u"C:\\Temp", &context), platform::ESE_NOT_RUNNING);
  // Compares the whole log, so refused calls must be recorded with their arguments and result, and
  // no further call may appear.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "HrESEBackupPrepare\tEXCHSRV Microsoft Information Store\t0xC7FF07D7",
                         "HrESEBackupRestoreGetNodes\t\t0xC7FF07D7",
                         "HrESERestoreOpen\tEXCHSRV First Storage Group C:\\Temp\t0xC7FF07D7",
                         "HrESERestoreReopen\tEXCHSRV C:\\Temp\t0xC7FF07D7"}));
}

TEST_F(EseClientTest, ABackupReadsTheDrivesFilesAndLogs) {
  TraceCapture trace({EXCHANGE, CRITICAL});
  Write("C/Exch/priv1.edb", "edb-bytes");
  Write("C/Exch/priv1.stm", "");
  // Written in reverse order, so that the sorted list expected further down cannot come from the
  // order of creation.
  Write("C/Exch/Logs/E0000002.log", "log2");
  Write("C/Exch/Logs/E0000001.log", "log1");
  Write("C/Exch/Logs/E00.pat", "patch");

  platform::ESE_NODE* tree = nullptr;
  ASSERT_EQ(Ex2GetNodes(&tree), 0u);
  std::string root;
  platform::Utf16ToUtf8Text(tree->name, &root);
  EXPECT_EQ(root, "EXCHCLUSTER");
  ASSERT_NE(tree->children, nullptr);
  ASSERT_NE(tree->children->next, nullptr);
  // The tree is freed as a whole from its root, after the last look at its children.
  Ex2Ese().freeNodes(tree);

  uint32_t count = 0;
  ESE_INSTANCE_INFO* info = nullptr;
  void* context = nullptr;
  ASSERT_EQ(Ex2Prepare(u"node2", &count, &info, &context), 0u);  // a name of the tree
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(info[0].databaseCount, 1u);
  EXPECT_EQ(info[0].instanceId, 1u);
  EXPECT_EQ(info[0].databases[0].guid[0], 0x0A);
  // The empty priv1.stm is still listed, as the streams are taken from the script and not from the
  // files' sizes.
  EXPECT_EQ(Names(info[0].databases[0].streams),
            (std::vector<std::string>{"C:\\Exch\\priv1.edb", "C:\\Exch\\priv1.stm"}));

  // Logs only before any full backup, then a full one.
  EXPECT_EQ(Ex2Setup(context, 1, 2), platform::ESE_NO_FULL_BACKUP);
  EXPECT_TRUE(trace.Contains("EX2: Backup Type [Incremental/Differential]"));
  // The refused setup leaves the context usable, so the full backup can be set up on it without a
  // new prepare.
  ASSERT_EQ(Ex2Setup(context, 1, 1), 0u);
  EXPECT_TRUE(trace.Contains("EX2: Backup Type [Full]"));
  void* file = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(Ex2OpenFile(context, u"C:\\Exch\\priv1.edb", 4096, &file, &size), 0u);
  EXPECT_EQ(size, 9u);
  char buffer[4] = {};
  uint32_t read = 0;
  std::string content;
  uint32_t result = 0;
  // Nine bytes through a buffer of four arrive as 4, 4 and 1. The next read returns 38, the
  // Windows end-of-file code, which ends the loop without appending anything.
  while ((result = Ex2ReadFile(context, file, buffer, sizeof(buffer), &read)) == 0)
    content.append(buffer, read);
  EXPECT_EQ(result, 38u);
  EXPECT_EQ(content, "edb-bytes");
  // Frees and closes of the wrong kind leave the file open.
  Ex2Ese().free(file);
  // Status 6 is the Windows code for an invalid handle. The close that follows succeeds, which
  // proves the handle survived both wrong calls; closing it once more gives 6 again.
  EXPECT_EQ(Ex2RestoreCloseFile(context, file), 6u);
  ASSERT_EQ(Ex2CloseFile(context, file), 0u);
  EXPECT_EQ(Ex2CloseFile(context, file), 6u);
  EXPECT_EQ(Ex2OpenFile(context, u"C:\\Exch\\missing.edb", 4096, &file, &size), 2u);

  char16_t* logs = nullptr;
  ASSERT_EQ(Ex2GetLogAndPatchFiles(context, &logs), 0u);
  // Logs come first in name order and the patch file comes last.
  EXPECT_EQ(Names(logs),
            (std::vector<std::string>{"C:\\Exch\\Logs\\E0000001.log",
                                      "C:\\Exch\\Logs\\E0000002.log", "C:\\Exch\\Logs\\E00.pat"}));
  Ex2Ese().free(logs);
  // Truncation deletes the older log but keeps the newest one and the patch file.
  ASSERT_EQ(Ex2TruncateLogs(context), 0u);
  EXPECT_FALSE(std::filesystem::exists(Root() / "C/Exch/Logs/E0000001.log"));
  EXPECT_TRUE(std::filesystem::exists(Root() / "C/Exch/Logs/E0000002.log"));
  EXPECT_TRUE(std::filesystem::exists(Root() / "C/Exch/Logs/E00.pat"));
  // This success ends the full backup. The same setup that was refused with ESE_NO_FULL_BACKUP
  // above is accepted after it.
  ASSERT_EQ(Ex2InstanceEnd(context, 1), 0u);
  // The full backup ended well: logs alone are possible now.
  ASSERT_EQ(Ex2Setup(context, 1, 2), 0u);
  ASSERT_EQ(Ex2End(context), 0u);
  // The count from the prepare goes back with the array, and the database names and streams read
  // above are not used after this point.
  Ex2Ese().freeInstanceInfo(count, info);

  const std::vector<std::string> calls = Calls();
  // The log shows the refused setup as "1 2" with 0xC8000230, the arguments and result of the
  // first attempt.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "HrESEBackupSetup\t1 2\t0xC8000230"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "HrESEBackupOpenFile\tC:\\Exch\\priv1.edb 4096 1\t0x00000000"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "HrESEBackupReadFile\t4\t0x00000026"),
            calls.end());
}

TEST_F(EseClientTest, CircularLoggingRefusesLogsOnly) {
  std::string script = kScript;
  // Changes the first group's flag by a text of equal length. If the script no longer held
  // "circular=0", find would return npos and replace would throw, so the test cannot pass by
  // accident.
  script.replace(script.find("circular=0"), 10, "circular=1");
  Script(script);
  uint32_t count = 0;
  ESE_INSTANCE_INFO* info = nullptr;
  void* context = nullptr;
  ASSERT_EQ(Ex2Prepare(u"EXCHCLUSTER", &count, &info, &context), 0u);
  EXPECT_EQ(Ex2Setup(context, 1, 2), platform::ESE_CIRCULAR_LOGGING);
  // A null context is rejected with 36 and leaves the prepared one untouched, which the next line
  // still has to end.
  EXPECT_EQ(Ex2Setup(nullptr, 1, 1), 36u);
  EXPECT_EQ(Ex2End(context), 0u);
  Ex2Ese().freeInstanceInfo(count, info);
}

TEST_F(EseClientTest, ScriptedResultsComeInTurnTheLastRepeating) {
  // Three results serve four calls: the first fails, the second succeeds, the third fails, and the
  // fourth repeats the third.
  Script(std::string(kScript) + "[results]\nHrESEBackupPrepare=0x6BA,0,0xC7FF07DB\n");
  std::vector<uint32_t> results;
  for (int i = 0; i < 4; ++i) {
    uint32_t count = 0;
    ESE_INSTANCE_INFO* info = nullptr;
    void* context = nullptr;
    results.push_back(Ex2Prepare(u"EXCHCLUSTER", &count, &info, &context));
    // Only a successful prepare hands out a context and instance information, so only that round
    // has something to release.
    if (results.back() == 0) {
      Ex2End(context);
      Ex2Ese().freeInstanceInfo(count, info);
    }
  }
  EXPECT_EQ(results, (std::vector<uint32_t>{0x6BA, 0, 0xC7FF07DB, 0xC7FF07DB}));
}

TEST_F(EseClientTest, ARestoreWritesOnlyTheScriptsFiles) {
  TraceCapture trace({EXCHANGE, EXCHANGE_DETAIL, CRITICAL});
  Write("C/Temp/restore/E0000009.log", "restored log");
  void* context = nullptr;
  ASSERT_EQ(Ex2RestoreOpen(u"EXCHCLUSTER", u"First Storage Group", u"C:\\Temp\\restore", &context),
            0u);
  // Must match the identifier in the suite's script, because the database is looked up by it. A
  // different one is refused further down.
  const uint8_t guid[16] = {0x0A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  char16_t* destinations = nullptr;
  // The requested D: path is not followed; the destinations returned are the script's own files.
  // The written null plus the literal's own one form the double null that ends such a list.
  ASSERT_EQ(
      Ex2RestoreAddDatabase(context, u"Mailbox Store", guid, u"D:\\elsewhere.edb\0", &destinations),
      0u);
  EXPECT_EQ(Names(destinations),
            (std::vector<std::string>{"C:\\Exch\\priv1.edb", "C:\\Exch\\priv1.stm"}));
  Ex2Ese().free(destinations);
  const uint8_t other[16] = {1};
  EXPECT_NE(Ex2RestoreAddDatabase(context, u"Other", other, u"\0", &destinations), 0u);

  void* file = nullptr;
  EXPECT_EQ(Ex2RestoreOpenFile(context, u"C:\\Exch\\other.edb", &file),
            platform::ESE_NOT_AN_ESE_FILE);
  // The path is matched without regard to case, and the content still lands in the script's
  // priv1.edb.
  ASSERT_EQ(Ex2RestoreOpenFile(context, u"c:\\exch\\PRIV1.edb", &file), 0u);
  ASSERT_EQ(Ex2RestoreWriteFile(context, file, "new", 3), 0u);
  EXPECT_TRUE(trace.Contains("EX2: Writing 3 bytes to file"));
  ASSERT_EQ(Ex2RestoreCloseFile(context, file), 0u);
  std::ifstream restored(Root() / "C/Exch/priv1.edb");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "new");

  // A separate variable keeps the failed reopen from overwriting the context that is still open.
  void* again = nullptr;
  EXPECT_EQ(Ex2RestoreReopen(u"EXCHCLUSTER", u"C:\\Temp\\restore", &again), 2u);  // nothing saved
  // Writes restore.env into the restore folder. The reopen before it returned 2, file not found,
  // and the one after the close succeeds.
  ASSERT_EQ(Ex2RestoreSaveEnvironment(context), 0u);
  EXPECT_TRUE(std::filesystem::exists(Root() / "C/Temp/restore/restore.env"));
  ASSERT_EQ(Ex2RestoreClose(context, 0), 0u);

  ASSERT_EQ(Ex2RestoreReopen(u"EXCHCLUSTER", u"C:\\Temp\\restore", &context), 0u);
  // No database was added to this context, so the permission for priv1.stm must come from the
  // saved environment.
  ASSERT_EQ(Ex2RestoreOpenFile(context, u"C:\\Exch\\priv1.stm", &file), 0u);  // still allowed
  ASSERT_EQ(Ex2RestoreCloseFile(context, file), 0u);
  ASSERT_EQ(Ex2RestoreComplete(context, u"C:\\Temp\\restore", u"C:\\Temp\\restore",
                               u"First Storage Group"),
            0u);
  EXPECT_TRUE(trace.Contains("EX2: instanceName       [First Storage Group]"));
  EXPECT_TRUE(trace.Contains("EX2: flag               [1]"));
  // Completing the restore moves the log from the restore folder to the group's log folder, so it
  // exists there and is gone from its former place.
  EXPECT_TRUE(std::filesystem::exists(Root() / "C/Exch/Logs/E0000009.log"));
  EXPECT_FALSE(std::filesystem::exists(Root() / "C/Temp/restore/E0000009.log"));
  ASSERT_EQ(Ex2RestoreClose(context, 1), 0u);
}

TEST_F(EseClientTest, AMountedDatabaseIsInUse) {
  std::string script = kScript;
  // Replaces 11 characters with 11, turning the last field of the database line from 0 to 1, which
  // marks the database as mounted.
  script.replace(script.find("priv1.stm|0"), 11, "priv1.stm|1");
  Script(script);
  // Capturing just the critical category shows that the refusal is traced there and not only in
  // the general one.
  TraceCapture trace({CRITICAL});
  void* context = nullptr;
  ASSERT_EQ(Ex2RestoreOpen(u"EXCHCLUSTER", u"First Storage Group", u"C:\\Temp", &context), 0u);
  const uint8_t guid[16] = {0x0A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  char16_t* destinations = nullptr;
  EXPECT_EQ(Ex2RestoreAddDatabase(context, u"Mailbox Store", guid, u"\0", &destinations),
            platform::ESE_DATABASE_IN_USE);
  EXPECT_TRUE(trace.Contains("EX2: HrESERestoreAddDatabase [c7fe1f41]"));
  // The refused add returned no destinations, so closing the context is all the clean-up needed.
  ASSERT_EQ(Ex2RestoreClose(context, 1), 0u);
}

}  // namespace
