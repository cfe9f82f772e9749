// The storage-group agent through ktwinsvc and ktspeer, over the machines
// of scripts/app-machine: the container's scan (groups, recovery group,
// circular logging, sizes, the MTA entry), backups of every type into the
// peer's store read back with the stream readers, the failures and their
// ends of the ESE context, the file-system exclusions, scans at once, and
// restores of the stored streams (round trip, chain, refusals, a cut).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/text_files.h"
#include "ods/dd/exc/stream_format.h"
#include "ods/dd/exc/test/ex2_agent_test.h"
#include "platform/utf16_text.h"

namespace {

constexpr int kRunMs = 240000;
const char kLevels[] = "INIT,CRITICAL,EXCHANGE,VAM_FILTER";
const char kContainer[] = "Microsoft Exchange Server";
const char kFirst[] = "Microsoft Exchange Server/First Storage Group";
const char kSecond[] = "Microsoft Exchange Server/Second Storage Group";
// The stored pair's name for kFirst: machine and path joined by backslashes and percent-encoded,
// so %5C is a backslash and %20 a space. It has to change together with kFirst. ReadStream and
// StoredFile append a suffix such as .data or .attributes to it.
const char kKey[] = "KTHOST%5CMicrosoft%20Exchange%20Server%5CFirst%20Storage%20Group";

// A stored stream read as a restore reads it.
class FileSource : public Ex2StreamSource {
 public:
  explicit FileSource(const fs::path& file) : in_(file, std::ios::binary) {}
  uint32_t Read(void* buffer, uint32_t size) override {
    in_.read(static_cast<char*>(buffer), size);
    return in_.gcount() == std::streamsize(size) ? 0 : 3085;
  }
  bool AtEnd() { return in_.peek() == EOF; }
  // Must be asked while the reads still succeed. After a short read, or after AtEnd has met the
  // end of the file, tellg gives -1, which this cast would turn into a huge offset.
  uint64_t Position() { return uint64_t(in_.tellg()); }

 private:
  std::ifstream in_;
};

std::string Wide(const char16_t* text) {
  std::string out;
  platform::Utf16ToUtf8Text(text, &out);
  return out;
}

// What a stored storage-group stream holds.
struct Database {
  std::string name, group, guid;
  uint32_t type = 0;
  std::vector<std::string> paths;
};
// ReadStream fills this step by step and hands back what it has at the first failed read. A test
// therefore has to assert whole before it relies on counts or contents.
struct Stream {
  uint32_t count = 0;
  std::vector<Database> databases;
  std::map<std::string, std::string> files;  // name -> content
  std::vector<std::string> logs;
  uint64_t logOffset = 0;  // where the log header starts
  bool whole = false;
};

// Runs the peer against an agent on a made-up machine, then judges the result from four sides: the
// peer's output and exit code, the stored stream, the agent's trace and the ESE calls recorded in
// ese.calls. A test makes the machine first, starts the agent, waits for AgentRuns, and stops the
// agent before it compares the number of calls.
class StorageGroupCommandTest : public Ex2AgentTest {
 protected:
  Run Backup(const std::string& path, const std::vector<std::string>& more = {}) {
    std::vector<std::string> words{"backup", target_, path, "--store", store_};
    words.insert(words.end(), more.begin(), more.end());
    return Peer(words);
  }
  std::string EseCalls() const { return Read(machine_ / "ese.calls"); }
  // Counts lines that begin with the prefix: a hit is taken at position 0 or right behind a
  // newline, so the same text inside another call's arguments does not count. Callers end the
  // prefix with a tab to keep longer function names out. The log is read again at each step, so
  // nothing may be writing to it.
  size_t CallCount(const std::string& prefix) const {
    size_t count = 0;
    for (size_t at = EseCalls().find(prefix); at != std::string::npos;
         at = EseCalls().find(prefix, at + 1))
      if (at == 0 || EseCalls()[at - 1] == '\n') ++count;
    return count;
  }
  // Every backup context the agent opened was ended.
  void ExpectNoContextLive() const {
    // Stop the agent before this check. A context still in work has its Prepare line but no End
    // line yet, and the counts would differ. Where a test removed ese.calls in between, the
    // comparison covers the calls made since then.
    EXPECT_EQ(CallCount("HrESEBackupPrepare\t"), CallCount("HrESEBackupEnd\t")) << EseCalls();
  }
  uint64_t FileSize(const std::string& relative) const {
    return fs::file_size(machine_ / "F" / "Exchsrvr" / relative);
  }
  static uint64_t SizeBelow(const fs::path& folder) {
    uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) total += entry.file_size();
    return total;
  }
  // The entry's line of a scan: "size N information M".
  static std::string EntryLine(const Run& run, const std::string& name) {
    // Searching for the name together with the leading "ktspeer: " and the trailing " class "
    // keeps a name that is part of another from matching. A missing entry gives an empty text, in
    // which the callers' own searches then fail.
    const size_t at = run.output.find("ktspeer: " + name + " class ");
    if (at == std::string::npos) return "";
    return run.output.substr(at, run.output.find('\n', at) - at);
  }

  // Walks the stored stream of kFirst in its written order: count header, then per database a
  // header and, for type 1, one file for each of its paths, then the log header and the logs. The
  // source's position ties the steps together, so a content left unread would be taken for the
  // next header.
  Stream ReadStream() {
    Stream stream;
    FileSource source(fs::path(store_) / "ods" / (std::string(kKey) + ".data"));
    _tagEX2_COUNT_HDR count{};
    auto first = std::make_unique<_tagEX2_BACKUP_HDR>();
    bool haveFirst = false;
    // The 7638 would be used as the build if the stream carried no count header. The loop below
    // reads its headers from the source, so it needs a stream that starts with a count; with a
    // bare backup header the first one would already be consumed here.
    if (Ex2ReadStreamStart(&source, 3, 7638, &count, first.get(), &haveFirst) != 0) return stream;
    stream.count = count.count;
    auto header = std::make_unique<_tagEX2_BACKUP_HDR>();
    for (uint32_t d = 0; d < count.count; ++d) {
      if (Ex2ReadBackupHeader(&source, 3, header.get()) != 0) return stream;
      Database database{Wide(header->databaseName),
                        Wide(header->groupName),
                        Wide(header->guidText),
                        header->backupType,
                        {}};
      // The paths lie back to back, each ended by a NUL, with an empty text as the end of the
      // list. For the texts "a" and "bc" the pointer moves on by 2, then by 3, and stops at the
      // closing NUL.
      for (const char16_t* at = header->paths; *at;
           at += std::char_traits<char16_t>::length(at) + 1)
        database.paths.push_back(Wide(at));
      if (header->backupType == 1)
        for (size_t p = 0; p < database.paths.size(); ++p)
          if (!ReadFile(&source, &stream)) return stream;
      stream.databases.push_back(database);
    }
    uint32_t logs = 0;
    // Taken before the log header is read, because CraftedLogNamesStayInTheTemporaryFolder
    // overwrites the name table at this offset plus the size of the header.
    stream.logOffset = source.Position();
    if (Ex2ReadLogHeader(&source, 3, &logs, &stream.logs) != 0) return stream;
    for (uint32_t l = 0; l < logs; ++l)
      if (!ReadFile(&source, &stream)) return stream;
    stream.whole = source.AtEnd();
    return stream;
  }
  static bool ReadFile(FileSource* source, Stream* stream) {
    _tagEX2_FILE_HDR file{};
    std::string name;
    if (Ex2ReadFileEntry(source, false, &file, &name) != 0) return false;
    std::string content(file.size, '\0');
    if (file.size && source->Read(&content[0], uint32_t(file.size)) != 0) return false;
    stream->files[name] = content;
    return true;
  }
  std::string Fixture(const std::string& windowsPath) const {
    // Drops the drive, colon and backslash, three characters, and looks below F whatever the drive
    // was: F:\Exchsrvr\mdbdata\priv1.edb becomes F/Exchsrvr/mdbdata/priv1.edb on the host. Paths
    // on other drives do not belong here.
    std::string relative = windowsPath.substr(3);
    for (char& c : relative)
      if (c == '\\') c = '/';
    return Read(machine_ / "F" / relative);
  }
};

// The node is scanned first to show the container, then the container itself. The three positions
// in the output prove the order: Second, First, MTA. The recovery group must be missing from the
// output yet named in the trace, which tells a deliberate skip from a group the agent did not
// find.
TEST_F(StorageGroupCommandTest, TheContainerListsGroupsThenTheMtaData) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  const Run node = Peer({"scan", target_, ""});
  EXPECT_NE(node.output.find("ktspeer: Microsoft Exchange Server class 1601 "), std::string::npos)
      << node.output;
  const Run run = Peer({"scan", target_, kContainer});
  ASSERT_EQ(run.code, 0) << run.output;
  const size_t second = run.output.find("ktspeer: Second Storage Group class 1603 ");
  const size_t first = run.output.find("ktspeer: First Storage Group class 1603 ");
  const size_t mta = run.output.find("ktspeer: Queued Messages (MTA) class 1606 ");
  ASSERT_NE(second, std::string::npos) << run.output;
  EXPECT_LT(second, first) << run.output;
  EXPECT_LT(first, mta) << run.output;
  EXPECT_EQ(run.output.find("Recovery Storage Group"), std::string::npos) << run.output;
  EXPECT_NE(EntryLine(run, "Second Storage Group").find(" information 1"), std::string::npos);
  const uint64_t firstSize = FileSize("mdbdata/priv1.edb") + FileSize("mdbdata/priv1.stm") +
                             FileSize("mdbdata/pub1.edb") + FileSize("mdbdata/pub1.stm");
  EXPECT_NE(EntryLine(run, "First Storage Group")
                .find(" size " + std::to_string(firstSize) + " information 0"),
            std::string::npos)
      << run.output;
  const uint64_t mtaSize = SizeBelow(machine_ / "F" / "Exchsrvr" / "mtadata") +
                           SizeBelow(machine_ / "F" / "Exchsrvr" / "mtarun");
  EXPECT_NE(EntryLine(run, "Queued Messages (MTA)").find(" size " + std::to_string(mtaSize) + " "),
            std::string::npos)
      << run.output;
  StopAgent(host);
  EXPECT_NE(TraceText("app").find("EX2: Skipping Recovery Storage Group [Recovery Storage Group]"),
            std::string::npos);
  ExpectNoContextLive();
}

TEST_F(StorageGroupCommandTest, Exchange2007HasNoMtaEntryAndAStoppedStoreNoContainer) {
  MakeMachine("exchange2007");
  {
    HostProcess host = StartAgent(kLevels);
    ASSERT_TRUE(AgentRuns()) << host.output();
    const Run run = Peer({"scan", target_, kContainer});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("ktspeer: First Storage Group class 1603 "), std::string::npos);
    EXPECT_EQ(run.output.find("Queued Messages"), std::string::npos) << run.output;
    StopAgent(host);
  }
  Write(machine_ / "services",
        "[MSExchangeIS]\ndisplay=Microsoft Exchange Information Store\nstart=2\nstate=1\n");
  // Without this the first agent's running line would still be there, and AgentRuns could return
  // before the second agent is up.
  fs::remove(root_ / "app" / "log" / "kttrace.txt");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  const Run node = Peer({"scan", target_, ""});
  EXPECT_EQ(node.output.find("Microsoft Exchange Server"), std::string::npos) << node.output;
  StopAgent(host);
  EXPECT_NE(TraceText("app").find("EX2: Service is not running"), std::string::npos);
}

TEST_F(StorageGroupCommandTest, AFullBackupStoresTheGroupAndTruncatesItsLogs) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  // Read ahead of the backup, since the truncation deletes two of these logs and they could not be
  // compared later.
  std::map<std::string, std::string> before;
  for (const char* name : {"priv1.edb", "priv1.stm", "pub1.edb", "pub1.stm", "E0000001.log",
                           "E0000002.log", "E0000003.log"})
    before[std::string("F:\\Exchsrvr\\mdbdata\\") + name] =
        Fixture(std::string("F:\\Exchsrvr\\mdbdata\\") + name);
  const Run run = Backup(kFirst);
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("ktspeer: attribute tag 44 is 15000"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ktspeer: closed with status 0"), std::string::npos);
  const Stream stream = ReadStream();
  ASSERT_TRUE(stream.whole);
  EXPECT_EQ(stream.count, 2u);
  ASSERT_EQ(stream.databases.size(), 2u);
  EXPECT_EQ(stream.databases[0].name, "Mailbox Store (KTHOST)");
  EXPECT_EQ(stream.databases[0].group, "First Storage Group");
  EXPECT_EQ(stream.databases[0].guid, "0A1B2C3D4E5F60718293A4B5C6D7E8F9");
  EXPECT_EQ(stream.databases[1].name, "Public Folder Store (KTHOST)");
  EXPECT_EQ(stream.databases[1].guid, "1A1B2C3D4E5F60718293A4B5C6D7E8F9");
  EXPECT_EQ(stream.databases[0].paths,
            (std::vector<std::string>{"F:\\Exchsrvr\\mdbdata\\priv1.edb",
                                      "F:\\Exchsrvr\\mdbdata\\priv1.stm"}));
  for (const Database& database : stream.databases) EXPECT_EQ(database.type, 1u);
  EXPECT_EQ(stream.logs.size(), 3u);
  ASSERT_EQ(stream.files.size(), 7u);
  for (const auto& [name, content] : before) {
    ASSERT_TRUE(stream.files.count(name)) << name;
    EXPECT_TRUE(stream.files.at(name) == content) << name;
  }
  // The data's digests are the stored file's.
  const std::string data = (fs::path(store_) / "ods" / (std::string(kKey) + ".data")).string();
  const std::string md5 = RunShell("md5sum '" + data + "' | cut -d' ' -f1").out;
  EXPECT_NE(run.output.find("data md5 " + md5.substr(0, 32) + " sha1 "), std::string::npos);
  StopAgent(host);
  for (const char* line : {"HrESEBackupSetup\t1 1\t0x00000000", "HrESEBackupTruncateLogs\t",
                           "HrESEBackupInstanceEnd\t1\t0x00000000", "HrESEBackupEnd\t"})
    EXPECT_NE(EseCalls().find(line), std::string::npos) << line << "\n" << EseCalls();
  EXPECT_FALSE(fs::exists(machine_ / "F/Exchsrvr/mdbdata/E0000001.log"));
  EXPECT_FALSE(fs::exists(machine_ / "F/Exchsrvr/mdbdata/E0000002.log"));
  EXPECT_TRUE(fs::exists(machine_ / "F/Exchsrvr/mdbdata/E0000003.log"));
  ExpectNoContextLive();
}

// The first run must be full, although incremental was asked for, and it leaves one log behind.
// That fixes the file counts of the table: the log-only types carry that 1 log, a copy carries 4
// database files and the log, 5. Adding logs to the machine changes these numbers.
TEST_F(StorageGroupCommandTest, BackupTypesChooseTheHeadersFilesAndTruncation) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  // No full backup yet: the incremental runs full.
  Run run = Backup(kFirst, {"--incremental"});
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(ReadStream().databases.at(0).type, 1u);
  const struct {
    const char* option;
    uint32_t type;
    size_t files;  // stream files and logs
    bool truncates;
    const char* level;
  } cases[] = {
      {"--incremental", 2, 1, true, "15001"},
      {"--differential", 2, 1, false, "15001"},
      {"--copy", 1, 5, false, "15000"},
  };
  for (const auto& c : cases) {
    // Each case must see its own calls, or the truncation of the first would show up in the
    // differential and copy cases.
    fs::remove(machine_ / "ese.calls");
    run = Backup(kFirst, {c.option});
    ASSERT_EQ(run.code, 0) << c.option << run.output;
    EXPECT_NE(run.output.find(std::string("ktspeer: attribute tag 44 is ") + c.level),
              std::string::npos)
        << c.option;
    const Stream stream = ReadStream();
    ASSERT_TRUE(stream.whole) << c.option;
    ASSERT_EQ(stream.databases.size(), 2u);
    for (const Database& database : stream.databases) EXPECT_EQ(database.type, c.type) << c.option;
    EXPECT_EQ(stream.files.size(), c.files) << c.option;
    EXPECT_EQ(EseCalls().find("HrESEBackupTruncateLogs") != std::string::npos, c.truncates)
        << c.option;
    EXPECT_NE(EseCalls().find(std::string("HrESEBackupSetup\t1 ") + (c.type == 1 ? "1" : "2")),
              std::string::npos)
        << c.option;
  }
  // Circular logging refuses a log-only backup.
  run = Backup(kSecond, {"--incremental"});
  ExpectStatus(run, "3258");
  StopAgent(host);
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("EX2: Forcing full Exchange database backup."), std::string::npos);
  EXPECT_NE(trace.find("EX2: Backup is being run in Copy Mode. Transaction logs will not be "
                       "truncated."),
            std::string::npos);
  ExpectNoContextLive();
}

TEST_F(StorageGroupCommandTest, FailuresEndTheInstanceAndTheContext) {
  MakeMachine("exchange2003");
  // The section appended to ese.ini makes HrESEBackupSetup fail with this code when the backup
  // calls it. The peer then sees 3214, no data file may remain in the store, and the instance has
  // to be ended with 0, the mark of an unsuccessful end, where a good backup has 1.
  std::ofstream(machine_ / "ese.ini", std::ios::app) << "[results]\nHrESEBackupSetup=0xC8000999\n";
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  const Run run = Backup(kFirst);
  ExpectStatus(run, "3214");
  EXPECT_FALSE(fs::exists(fs::path(store_) / "ods" / (std::string(kKey) + ".data")));
  StopAgent(host);
  EXPECT_NE(EseCalls().find("HrESEBackupInstanceEnd\t0\t"), std::string::npos) << EseCalls();
  ExpectNoContextLive();
}

// The setting counts mebibytes: 8 gives 8 x 1048576 = 8388608. Both 0 and 4096 end at 33554432,
// which is 32 MiB. The size is checked twice, in the trace and in the recorded call that names
// priv1.edb, so a buffer that is announced but not used is noticed.
TEST_F(StorageGroupCommandTest, TheCopyBufferFollowsExcBufferSize) {
  MakeMachine("exchange2003");
  const struct {
    const char* setting;
    const char* size;
  } cases[] = {{"0", "33554432"}, {"8", "8388608"}, {"4096", "33554432"}};
  for (const auto& c : cases) {
    Configure(std::string("[configuration]\nexcBufferSize=") + c.setting + "\n");
    fs::remove(root_ / "app" / "log" / "kttrace.txt");
    HostProcess host = StartAgent(kLevels);
    ASSERT_TRUE(AgentRuns()) << host.output();
    const Run run = Backup(kFirst, {"--copy"});
    EXPECT_EQ(run.code, 0) << run.output;
    StopAgent(host);
    EXPECT_NE(TraceText("app").find(std::string("Using buffer of size: ") + c.size),
              std::string::npos)
        << c.setting;
    EXPECT_NE(EseCalls().find(std::string("priv1.edb ") + c.size + " 1\t"), std::string::npos)
        << c.setting;
  }
}

// Three folders below Exchsrvr must be filtered from the volume backup. The index has to lack
// mdbdata but still name Exchsrvr, which shows that the folder above was stored and that the index
// is not simply empty.
TEST_F(StorageGroupCommandTest, TheVolumeBackupLeavesTheDatabaseFoldersToTheAgent) {
  MakeMachine("exchange2007");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  const Run run = Backup("F:");
  EXPECT_EQ(run.code, 0) << run.output;
  StopAgent(host);
  const std::string trace = TraceText("app");
  for (const char* folder : {"F:\\Exchsrvr\\mdbdata", "F:\\Exchsrvr\\SG2", "F:\\Exchsrvr\\RSG"})
    EXPECT_NE(trace.find(std::string("Adding filter ") + folder), std::string::npos) << folder;
  const std::string index = Read(fs::path(store_) / "objects" / "KTHOST%5CF%3A");
  EXPECT_EQ(index.find("mdbdata"), std::string::npos) << index;
  EXPECT_NE(index.find("Exchsrvr"), std::string::npos) << index;
}

// Windows 5.2 loads the 5.2 build of the volume agent, whose backups list
// every volume of the machine (C: and F:, plain folder drives) and load
// each one's facts, the boot volume among them.
TEST_F(StorageGroupCommandTest, VolumeBackupsOnWindows52) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  const struct {
    const char* drive;
    const char* index;
    const char* holds;
  } cases[] = {{"F:", "KTHOST%5CF%3A", "Exchsrvr"}, {"C:", "KTHOST%5CC%3A", "Windows"}};
  for (const auto& c : cases) {
    const Run run = Backup(c.drive);
    EXPECT_EQ(run.code, 0) << c.drive << "\n" << run.output;
    const std::string index = Read(fs::path(store_) / "objects" / c.index);
    EXPECT_NE(index.find(c.holds), std::string::npos) << c.drive << "\n" << index;
  }
  // The storage-group agent beside it still backs up its groups.
  EXPECT_EQ(Backup(kFirst).code, 0);
  StopAgent(host);
  EXPECT_NE(TraceText("app").find("Svc: Loading v52"), std::string::npos);
  ExpectNoContextLive();
}

TEST_F(StorageGroupCommandTest, ScansAtOnceAndAKilledPeerLeaveNoContext) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  {
    // Killed once its scan is open: the session's end closes the scan.
    HostProcess peer(peer_, {"scan", target_, kContainer}, Machine());
    // Killing earlier could hit the peer before its scan reached the agent, and nothing would be
    // left open to end.
    EXPECT_TRUE(WaitForTrace("app", "EX2: EseContainerScanOpen called"));
    ASSERT_EQ(kill(peer.pid(), SIGKILL), 0);
    peer.WaitForExit(kRunMs);
  }
  {
    std::vector<std::unique_ptr<HostProcess>> peers;
    for (int i = 0; i < 3; ++i)
      peers.push_back(std::make_unique<HostProcess>(
          peer_, std::vector<std::string>{"scan", target_, kContainer}, Machine()));
    // A backup's begin phase refreshes the list meanwhile.
    peers.push_back(std::make_unique<HostProcess>(
        peer_, std::vector<std::string>{"backup", target_, kFirst, "--store", store_}, Machine()));
    // Waiting starts when the four peers have been started, so that they can overlap; a wait
    // inside the loop would run them one by one.
    for (auto& peer : peers) EXPECT_EQ(peer->WaitForExit(kRunMs), 0) << peer->output();
  }
  // A later scan answers, so the agent went on.
  const Run run = Peer({"scan", target_, kContainer});
  EXPECT_EQ(run.code, 0) << run.output;
  StopAgent(host);
  ExpectNoContextLive();
}

// The group's files and logs as the machine holds them.
std::map<std::string, std::string> GroupFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = Read(entry.path());
  return files;
}

class GroupRestoreCommandTest : public StorageGroupCommandTest {
 protected:
  Run Restore(const std::string& store, const std::vector<std::string>& more = {}) {
    std::vector<std::string> words{"restore", target_, kFirst, "--store", store};
    words.insert(words.end(), more.begin(), more.end());
    return Peer(words);
  }
  // An agent started again: its running line is waited for in a new trace.
  HostProcess FreshAgent() {
    std::error_code ignored;
    fs::remove(root_ / "app" / "log" / "kttrace.txt", ignored);
    return StartAgent(kLevels);
  }
  fs::path Mdbdata() const { return machine_ / "F" / "Exchsrvr" / "mdbdata"; }
  // The host folder of the agent's temporary folder, from its trace.
  fs::path TemporaryFolder() {
    const std::string text = TraceText("app");
    const std::string mark = "EX2: Ese_RestorePath [";
    const size_t at = text.find(mark);
    if (at == std::string::npos) return {};
    std::string path = text.substr(at + mark.size(), text.find(']', at) - at - mark.size());
    // Z: is the host's own root.
    fs::path host = path[0] == 'Z' ? fs::path("/") : machine_ / std::string(1, path[0]);
    // Skips the drive, colon and backslash: C:\Temp\x becomes C/Temp/x below machine_, while
    // Z:\tmp\x becomes /tmp/x. The group's own folder is then added below.
    std::string rest = path.substr(3);
    for (char& c : rest)
      if (c == '\\') c = '/';
    return host / rest / "First Storage Group";
  }
  std::string StoredFile(const std::string& store, const char* suffix) const {
    return (fs::path(store) / "ods" / (std::string(kKey) + suffix)).string();
  }
  // Sets a dword tag of the stored attribute stream (items of tag, length
  // and data padded to 4), appending it when absent.
  void SetStoredTag(const std::string& store, uint32_t tag, uint32_t value) {
    std::string bytes = Read(StoredFile(store, ".attributes"));
    for (size_t at = 0; at + 8 <= bytes.size();) {
      uint32_t itemTag = 0, length = 0;
      memcpy(&itemTag, bytes.data() + at, 4);
      memcpy(&length, bytes.data() + at + 4, 4);
      if (itemTag == tag && length == 4) {
        memcpy(&bytes[at + 8], &value, 4);
        Write(StoredFile(store, ".attributes"), bytes);
        return;
      }
      // The data is padded to a multiple of 4: a length of 5 gives (5 + 3) & ~3 = 8, so the next
      // item starts 16 bytes on. Widening to 64 bits first keeps a length close to 2^32 from
      // wrapping to 0, which would advance by the item's header alone.
      at += 8 + ((uint64_t(length) + 3) & ~uint64_t(3));
    }
    const uint32_t item[3] = {tag, 4, value};
    bytes.append(reinterpret_cast<const char*>(item), sizeof(item));
    Write(StoredFile(store, ".attributes"), bytes);
  }
};

// The damage covers two kinds of change: two database files are overwritten and a stray log is
// added. After the restore the databases must have their old bytes, and the logs in the folder
// must be the three backed-up ones, with the two truncated ones returned and E00000FF.log gone.
TEST_F(GroupRestoreCommandTest, AStoredGroupComesBackThroughEse) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  // The backup truncates two logs; it carries all three.
  std::map<std::string, std::string> logs;
  for (const char* name : {"E0000001.log", "E0000002.log", "E0000003.log"})
    logs[name] = Fixture(std::string("F:\\Exchsrvr\\mdbdata\\") + name);
  ASSERT_EQ(Backup(kFirst).code, 0);
  const std::map<std::string, std::string> before = GroupFiles(Mdbdata());
  Write(Mdbdata() / "priv1.edb", "changed");
  Write(Mdbdata() / "pub1.stm", "changed");
  Write(Mdbdata() / "E00000FF.log", "stray");
  const std::vector<std::string> outside = Listing(machine_ / "C");
  const Run run = Restore(store_);
  ASSERT_EQ(run.code, 0) << run.output << TraceText("app");
  EXPECT_NE(run.output.find("ktspeer: closed with status 0"), std::string::npos) << run.output;
  StopAgent(host);
  for (const char* name : {"priv1.edb", "priv1.stm", "pub1.edb", "pub1.stm"})
    EXPECT_TRUE(Read(Mdbdata() / name) == before.at(name)) << name;
  std::map<std::string, std::string> after;
  for (const auto& [name, content] : GroupFiles(Mdbdata()))
    if (fs::path(name).extension() == ".log") after[name] = content;
  EXPECT_TRUE(after == logs) << [&] {
    std::string names;
    for (const auto& [name, content] : after) names += name + " ";
    return names;
  }();
  const std::string calls = EseCalls();
  const std::vector<std::string> order = {
      "HrESERestoreOpen\t",
      "HrESERestoreAddDatabase\tMailbox Store (KTHOST) 0A1B2C3D4E5F60718293A4B5C6D7E8F9 "
      "F:\\Exchsrvr\\mdbdata\\priv1.edb F:\\Exchsrvr\\mdbdata\\priv1.stm\t0x00000000",
      "HrESERestoreAddDatabase\tPublic Folder Store (KTHOST) 1A1B2C3D4E5F60718293A4B5C6D7E8F9 "
      "F:\\Exchsrvr\\mdbdata\\pub1.edb F:\\Exchsrvr\\mdbdata\\pub1.stm\t0x00000000",
      "HrESERestoreSaveEnvironment\t",
      "HrESERestoreComplete\t",
      "HrESERestoreClose\t0\t"};
  size_t at = 0;
  for (const std::string& call : order) {
    // The search goes on from the previous hit, so the calls must come in this order. A missing
    // call leaves the position where it was, and the later ones are still looked for one by one.
    const size_t found = calls.find(call, at);
    EXPECT_NE(found, std::string::npos) << call << "\n" << calls;
    if (found != std::string::npos) at = found;
  }
  // Open and complete name the temporary folder of the group.
  std::string open = calls.substr(calls.find("HrESERestoreOpen\t"));
  open = open.substr(0, open.find('\n'));
  // The group name with its two surrounding spaces is 21 characters long, 1 + 19 + 1, so the
  // folder starts right behind it and runs up to the last tab of the line. The 21 in the next
  // check is the same name between two backslashes.
  const size_t from = open.find(" First Storage Group ") + 21;
  const std::string folder = open.substr(from, open.rfind('\t') - from);
  EXPECT_EQ(folder.substr(folder.size() - 21), "\\First Storage Group\\") << open;
  EXPECT_NE(calls.find("HrESERestoreComplete\t" + folder + " " + folder +
                       " First Storage Group 1\t0x00000000"),
            std::string::npos)
      << calls;
  // Below C: only the temporary folder changed.
  const fs::path temporary = TemporaryFolder();
  std::vector<std::string> now;
  for (const std::string& path : Listing(machine_ / "C"))
    if (!fs::equivalent(machine_ / "C" / path, temporary) &&
        (machine_ / "C" / path).string().rfind(temporary.string(), 0) != 0)
      now.push_back(path);
  EXPECT_EQ(now, outside);
}

// Two kinds of names are tried. The names "..", "a:b" and an empty one must abort the restore with
// 3201 and a close flagged 1. Names with folders before a proper leaf must restore, but land as
// x.log in the temporary folder and not where their path points.
TEST_F(GroupRestoreCommandTest, CraftedLogNamesStayInTheTemporaryFolder) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  ASSERT_EQ(Backup(kFirst).code, 0);
  const Stream stream = ReadStream();
  ASSERT_TRUE(stream.whole);
  const std::string data = Read(StoredFile(store_, ".data"));
  // The stored stream with its log table's names replaced, count kept.
  auto craft = [&](const std::vector<std::u16string>& names) {
    _tagEX2_LOG_HDR header{};
    std::vector<uint8_t> table;
    ASSERT_EQ(Ex2LogHeader(names, &header, &table), 0u);
    std::string crafted = data;
    // The table is overwritten in place. With three names, as before, it keeps its length of 3 x
    // 520 = 1560 bytes, so the log files behind it stay where they were. The lambda starts from
    // the untouched data, so one crafted table does not build on another.
    crafted.replace(stream.logOffset + sizeof(header), table.size(),
                    reinterpret_cast<const char*>(table.data()), table.size());
    Write(StoredFile(store_, ".data"), crafted);
  };
  for (const char16_t* name : {u"..", u"a:b", u""}) {
    craft({name, u"E0000002.log", u"E0000003.log"});
    fs::remove(machine_ / "ese.calls");
    const Run run = Restore(store_);
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("status 3201"), std::string::npos) << run.output;
    EXPECT_NE(EseCalls().find("HrESERestoreClose\t1\t"), std::string::npos) << EseCalls();
  }
  const std::vector<std::string> drive = Listing(machine_ / "C");
  craft({u"..\\..\\x.log", u"C:\\Windows\\x.log", u"E0000003.log"});
  // Left unfinalised, so that the temporary folder still holds the logs when it is looked at.
  const Run run = Restore(store_, {"--no-finalize"});
  ASSERT_EQ(run.code, 0) << run.output;
  StopAgent(host);
  const fs::path temporary = TemporaryFolder();
  EXPECT_TRUE(fs::exists(temporary / "x.log"));
  EXPECT_FALSE(fs::exists(temporary.parent_path().parent_path() / "x.log"));
  EXPECT_FALSE(fs::exists(machine_ / "C" / "Windows" / "x.log"));
  EXPECT_EQ(Listing(machine_ / "C"), drive);
}

// The full restore is left open with its environment saved, and the incremental one picks it up:
// it must call HrESERestoreReopen, with neither a new open nor the databases added again, and
// complete with the logs of both backups in place.
TEST_F(GroupRestoreCommandTest, AFullRestoreLeftOpenTakesTheIncrementalLogs) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  ASSERT_EQ(Backup(kFirst).code, 0);
  const std::string full = (root_ / "full").string();
  // Both backups of the group go to the same key in store_, so the incremental would replace the
  // full one; the copy keeps it for the first restore.
  fs::copy(store_, full, fs::copy_options::recursive);
  Write(Mdbdata() / "E0000004.log", "a new log");
  ASSERT_EQ(Backup(kFirst, {"--incremental"}).code, 0);
  const Run first = Restore(full, {"--no-finalize"});
  ASSERT_EQ(first.code, 0) << first.output;
  const fs::path temporary = TemporaryFolder();
  EXPECT_TRUE(fs::exists(temporary / "restore.env")) << temporary;
  EXPECT_TRUE(fs::exists(temporary / "E0000003.log"));
  EXPECT_EQ(EseCalls().find("HrESERestoreComplete"), std::string::npos);
  fs::remove(machine_ / "ese.calls");
  const Run second = Restore(store_);
  ASSERT_EQ(second.code, 0) << second.output << TraceText("app");
  StopAgent(host);
  const std::string calls = EseCalls();
  EXPECT_NE(calls.find("HrESERestoreReopen\t"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("HrESERestoreOpen\t"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("HrESERestoreAddDatabase"), std::string::npos) << calls;
  EXPECT_NE(calls.find(" First Storage Group 1\t0x00000000"), std::string::npos) << calls;
  EXPECT_EQ(Read(Mdbdata() / "E0000004.log"), "a new log");
  EXPECT_TRUE(fs::exists(Mdbdata() / "E0000003.log"));
}

// One database file differs from the backup throughout, so a restore that went ahead would replace
// its "changed" content. The first two refusals are checked by comparing the group's files, the
// last two by the absence of restore calls in a call log that was removed just before.
TEST_F(GroupRestoreCommandTest, RefusalsLeaveTheFilesAsTheyWere) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  ASSERT_EQ(Backup(kFirst).code, 0);
  Write(Mdbdata() / "priv1.edb", "changed");
  const std::map<std::string, std::string> before = GroupFiles(Mdbdata());
  // A data format this agent does not know.
  const std::string format = (root_ / "format").string();
  fs::copy(store_, format, fs::copy_options::recursive);
  SetStoredTag(format, 48, 2);
  Run run = Restore(format);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.output.find("status 3203"), std::string::npos) << run.output;
  EXPECT_TRUE(GroupFiles(Mdbdata()) == before);
  // A mounted database: the dismount line, then an aborted restore.
  const std::string script = Read(machine_ / "ese.ini");
  // Turns the flag behind priv1.stm from 0 to 1, the mounted state, while the agent is running.
  // The bar is escaped because it means alternation in a regular expression.
  Write(machine_ / "ese.ini",
        std::regex_replace(script, std::regex("priv1.stm\\|0"), "priv1.stm|1"));
  fs::remove(machine_ / "ese.calls");
  run = Restore(store_);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.output.find("status 3213"), std::string::npos) << run.output;
  EXPECT_NE(EseCalls().find("HrESERestoreClose\t1\t"), std::string::npos) << EseCalls();
  EXPECT_NE(TraceText("app").find("EX2: Mailbox database is in use, please dismount it and "
                                  "re-try the restore operation."),
            std::string::npos);
  EXPECT_TRUE(GroupFiles(Mdbdata()) == before);
  // No pair in the store: nothing asked of the agent; --to is refused.
  fs::remove(machine_ / "ese.calls");
  run = Restore((root_ / "empty").string());
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_EQ(run.output.find("restore job selects"), std::string::npos) << run.output;
  EXPECT_EQ(Restore(store_, {"--to", "G:"}).code, 2);
  EXPECT_EQ(EseCalls().find("HrESERestore"), std::string::npos) << EseCalls();
  StopAgent(host);
}

// A case names the build that took the backup and the one that restores it. 4712 on 5762 is
// refused with 3203 and leaves the file changed; 5762 on 6249 is accepted and replaces it. So the
// builds need not be equal.
TEST_F(GroupRestoreCommandTest, ServicePacksOnTapeMustSuitTheInstalledOne) {
  struct Case {
    const char* tape;
    const char* installed;
    int code;
  };
  for (const Case& c : {Case{"4712", "5762", 1}, Case{"5762", "6249", 0}}) {
    fs::remove_all(machine_);
    fs::remove_all(store_);
    MakeMachine(std::string("exchange2003 ") + c.tape);
    {
      HostProcess host = FreshAgent();
      ASSERT_TRUE(AgentRuns()) << host.output();
      ASSERT_EQ(Backup(kFirst).code, 0);
      StopAgent(host);
    }
    // Made again with the other build while the store is kept, which is how a stream from one
    // installation meets another. The old agent must have stopped first, hence the inner scope.
    MakeMachine(std::string("exchange2003 ") + c.installed);
    Write(Mdbdata() / "priv1.edb", "changed");
    HostProcess host = FreshAgent();
    ASSERT_TRUE(AgentRuns()) << host.output();
    const Run run = Restore(store_);
    EXPECT_EQ(run.code, c.code) << c.tape << " on " << c.installed << "\n" << run.output;
    StopAgent(host);
    if (c.code) {
      EXPECT_NE(run.output.find("status 3203"), std::string::npos) << run.output;
      EXPECT_NE(TraceText("app").find("EX2: Exchange [service pack 1] on tape is incompatible "
                                      "with exchange [service pack 2] currently running."),
                std::string::npos);
      EXPECT_EQ(Read(Mdbdata() / "priv1.edb"), "changed");
    } else {
      EXPECT_NE(Read(Mdbdata() / "priv1.edb"), "changed");
    }
  }
}

TEST_F(GroupRestoreCommandTest, AStreamCutInsideAFileFailsAndGivesItsBuffersBack) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  ASSERT_EQ(Backup(kFirst).code, 0);
  // Past the count and backup headers and two MiB into priv1.edb.
  const std::string data = Read(StoredFile(store_, ".data"));
  // 32 is the size of the count header and 67126 that of a backup header: 24 + 65536 + 3 x 522.
  // The entry header and name of priv1.edb also fall into the 2 MiB, so the cut lies slightly less
  // than that into its content.
  Write(StoredFile(store_, ".data"), data.substr(0, 32 + 67126 + (2 << 20)));
  const Run run = Restore(store_);
  EXPECT_EQ(run.code, 1) << run.output;
  StopAgent(host);
  EXPECT_NE(TraceText("app").find("EX2: Unable to read file"), std::string::npos);
  EXPECT_NE(EseCalls().find("HrESERestoreClose\t1\t"), std::string::npos) << EseCalls();
}

}  // namespace
