// The MTA data in process: the stream a backup of two small folders
// writes, its restore into emptied folders, one folder named twice, the
// list limit, restores refused before anything is made (other folders,
// paths that climb or name a drive, counts, order, links), and the open
// and close that stop the MTA service and put it back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ods/dd/exc/mta_backup.h"
#include "ods/dd/exc/mta_open.h"
#include "ods/dd/exc/mta_restore.h"
#include "ods/dd/exc/stream_format.h"
#include "ods/dd/exc/test/ex2_suite.h"
#include "ods/dd/exc/test/mta_stream.h"
#include "platform/machine.h"
#include "platform/registry_security.h"
#include "platform/utf16_text.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_registry.h"

namespace {

namespace fs = std::filesystem;

// Directories writes both folder names under this key of HKEY_LOCAL_MACHINE, and the backup and
// restore take the machine's MTA folders from there.
const char kParameters[] = "System\\CurrentControlSet\\Services\\MSExchangeMTA\\Parameters";

// Short names for the stream header's converters. Narrow stops at the first NUL, so it suits names
// taken from fixed-width fields.
std::u16string Wide(const std::string& text) { return MtaWide(text); }
std::string Narrow(const std::u16string& text) { return MtaNarrow(text.c_str()); }

// Each test works on a small machine kept under Root(), where C:\Mta\data is the host folder
// Root()/C/Mta/data. SetUp fills the two folders and names them in the registry. Backup turns them
// into a string, Restore plays such a string back, and Tree gives a picture of a folder to compare
// before and after. The service tests use Open and Close instead, which share one instance and one
// object so that a close finds the state its open remembered.
class MtaDataTest : public Ex2Suite {
 protected:
  void SetUp() override {
    Ex2Suite::SetUp();
    std::error_code ignored;
    // What an earlier test left in these folders would appear in the backup's lists and counts. A
    // folder that is not there is no error.
    for (const char* folder : {"C/Mta", "C/outside"}) fs::remove_all(Root() / folder, ignored);
    // Calls reads this file whole, so old lines would be taken for this test's stops and starts.
    fs::remove(Root() / "services.calls", ignored);
    Directories("C:\\Mta\\data", "C:\\Mta\\run");
    Write("C/Mta/data/DB0001.DAT", "queued one");
    // The content is longer than 65536 bytes, which a 16-bit length could not hold, while zz.log
    // below has no content at all.
    Write("C/Mta/data/queue/msg.dat", std::string(70000, 'q'));
    Write("C/Mta/data/zz.log", "");
    Write("C/Mta/run/run.txt", "run");
    // An empty folder has no file to imply it, so only its own entry in the stream can bring it
    // back.
    fs::create_directories(Root() / "C" / "Mta" / "run" / "empty");
    platform::ClearServiceRequests();
    instance_ = std::make_unique<_tagEX2_INSTANCE>();
    memset(instance_.get(), 0, sizeof(*instance_));
    std::string own;
    ASSERT_TRUE(platform::GetComputerName(&own));
    // The open compares this name with the machine it runs on. With another name it fails with
    // 3211, as OpensFailWithTheServicesStatus shows.
    Ex2SetWideField(instance_->serverName, EX2_NAME_CHARS, Wide(own));
    object_ = std::make_unique<_tagODSOBJECT>();
    object_->classId = EX2_CLASS_MTA;
    object_->readFlag = 1;
  }

  // The MTA service's two parameters.
  static void Directories(const char* database, const char* run) {
    HKEY key = nullptr;
    // A failed assertion returns from this helper only, and the calling test goes on. The key may
    // exist already: OneFolderNamedTwiceIsWalkedOnce calls this a second time to replace the
    // values.
    ASSERT_EQ(SvcExtRegCreateKey(CRITICAL, HKEY_LOCAL_MACHINE, kParameters,
                                 platform::KEY_ALL_ACCESS, 0, nullptr, &key),
              0u);
    EXPECT_EQ(SvcExtRegSetValueString(CRITICAL, key, "MTA database path", database), 0u);
    EXPECT_EQ(SvcExtRegSetValueString(CRITICAL, key, "MTA Run Directory", run), 0u);
    SvcExtRegCloseKey(CRITICAL, key);
  }

  // Collects the stream in the order the backup hands out its pieces. The sink always reports
  // success, so a failing result comes from the backup itself, and bytes may then hold the part
  // written before it.
  static Ex2Result Backup(std::string* bytes) {
    bytes->clear();
    return LclMtaBackupWork(EX2_CLASS_MTA, [bytes](const void* data, uint32_t length) {
      bytes->append(static_cast<const char*>(data), length);
      return Ex2Result{EX2_OK, 0};
    });
  }
  // The source answers 3085 to a read past the last byte, so a stream cut short shows up as a
  // failing result.
  static Ex2Result Restore(const std::string& bytes) {
    MemorySource source(bytes);
    return LclMtaRestoreWork(&source);
  }

  // Every entry below folder: relative path -> content ("/" for folders).
  static std::map<std::string, std::string> Tree(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    // A missing folder gives the same empty map as an empty one. Tests that must tell the two
    // apart ask fs::exists.
    if (!fs::exists(folder)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string relative = fs::relative(entry.path(), folder).string();
      if (entry.is_directory()) {
        tree[relative] = "/";
      } else {
        std::ifstream in(entry.path(), std::ios::binary);
        tree[relative] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return tree;
  }
  // The requests as written to disk, one per line, to set beside the list
  // platform::ServiceRequests keeps. A missing file gives no lines.
  static std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::ifstream in(Root() / "services.calls");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  uint32_t Open() { return Ex2OpenMta(instance_.get(), object_.get()); }
  uint32_t Close() { return Ex2CloseMta(instance_.get(), object_.get()); }

  std::unique_ptr<_tagEX2_INSTANCE> instance_;
  std::unique_ptr<_tagODSOBJECT> object_;
};

TEST_F(MtaDataTest, TheBackupListsBothFoldersThenWritesOneEntryPerPath) {
  // The capture has to exist before the backup starts, or its first lines are lost.
  TraceCapture trace({EXCHANGE, CRITICAL});
  std::string bytes;
  ASSERT_EQ(Backup(&bytes).kind, EX2_OK);
  const MtaReadBack back = MtaParse(bytes);
  // The checks below rely on the lists and entries, which are complete only when the parse reached
  // the end of the stream.
  ASSERT_TRUE(back.whole);
  EXPECT_EQ(back.count.signature, SIG_COUNT);
  EXPECT_EQ(back.count.version, 3u);
  EXPECT_EQ(back.count.count, 1u);
  const _tagEX2_MTA_HDR& header = *back.header;
  EXPECT_EQ(header.version, 3u);
  EXPECT_EQ(header.classId, 1606u);
  EXPECT_EQ(header.one, 1u);
  // Four paths below the data folder and two below the run folder. Folders count as well as files.
  EXPECT_EQ(header.count, 6u);
  // The registry values have no ending backslash, but the header's folders do, so a listed path
  // can be appended directly.
  EXPECT_EQ(Narrow(Ex2WideField(header.databaseDirectory, 261)), "C:\\Mta\\data\\");
  EXPECT_EQ(Narrow(Ex2WideField(header.runDirectory, 261)), "C:\\Mta\\run\\");
  // Listing order, a folder's entries right after it.
  const std::vector<std::string> list1 = {"DB0001.DAT", "queue", "queue\\msg.dat", "zz.log"};
  const std::vector<std::string> list2 = {"empty", "run.txt"};
  EXPECT_EQ(back.list1, list1);
  EXPECT_EQ(back.list2, list2);
  // Each name counts with its NUL: DB0001.DAT is 10 + 1, queue 5 + 1, queue\msg.dat 13 + 1 and
  // zz.log 6 + 1, 38 in all. The NUL that ends the whole list is not counted.
  EXPECT_EQ(header.list1Chars, 11u + 6 + 14 + 7);
  // Here 5 + 1 for empty and 7 + 1 for run.txt make 14.
  EXPECT_EQ(header.list2Chars, 6u + 8);
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"C:\\Mta\\data\\DB0001.DAT", "queued one"},
      {"C:\\Mta\\data\\queue", "/"},
      {"C:\\Mta\\data\\queue\\msg.dat", std::string(70000, 'q')},
      {"C:\\Mta\\data\\zz.log", ""},
      {"C:\\Mta\\run\\empty", "/"},
      {"C:\\Mta\\run\\run.txt", "run"}};
  // Comparing inside EXPECT_TRUE keeps the 70000 characters out of a failure message.
  EXPECT_TRUE(back.entries == entries);
  EXPECT_TRUE(trace.Contains("EX2: Writing count header. (V3, B0, C1)"));
  // The last two numbers are the list lengths: CC1 is 38 and CC2 is 14.
  EXPECT_TRUE(trace.Contains("EX2: Writing MTA backup header. (V3, C6, CC138, CC214)"));
  EXPECT_TRUE(trace.Contains("EX2: Backing up MTA file [C:\\Mta\\data\\queue\\msg.dat]"));
  EXPECT_TRUE(trace.Contains("EX2: Ending backup of MTA"));
}

TEST_F(MtaDataTest, ARestoreBringsBothTreesBack) {
  std::string bytes;
  ASSERT_EQ(Backup(&bytes).kind, EX2_OK);
  // Both pictures have to be taken before the folders are changed below, as they are what the
  // restore is measured against.
  const auto data = Tree(Root() / "C" / "Mta" / "data");
  const auto run = Tree(Root() / "C" / "Mta" / "run");
  // Emptied folders, and one folder gone with what was in it.
  fs::remove_all(Root() / "C" / "Mta" / "data");
  fs::remove_all(Root() / "C" / "Mta" / "run" / "empty");
  // The new text has 13 characters and the saved one 3, so a restore that overwrote the file
  // without cutting it would leave a tail behind.
  Write("C/Mta/run/run.txt", "changed since");
  TraceCapture trace({EXCHANGE, CRITICAL});
  const Ex2Result result = Restore(bytes);
  ASSERT_EQ(result.kind, EX2_OK) << result.code;
  EXPECT_TRUE(Tree(Root() / "C" / "Mta" / "data") == data);
  EXPECT_TRUE(Tree(Root() / "C" / "Mta" / "run") == run);
  EXPECT_TRUE(trace.Contains("EX2: Read count header. (V3, B0, C1)"));
  EXPECT_TRUE(trace.Contains("EX2: Read MTA backup header. (V3, C6, CC138, CC214)"));
  EXPECT_TRUE(trace.Contains("EX2: Creating MTA directories"));
  // A stream that begins with the MTA header reads as a version-2 one.
  fs::remove_all(Root() / "C" / "Mta" / "data");
  // Dropping the count header leaves the MTA header first. The reader then supplies a count header
  // of its own, with version 2, build 0 and count 1, as the trace below shows.
  ASSERT_EQ(Restore(bytes.substr(sizeof(_tagEX2_COUNT_HDR))).kind, EX2_OK);
  EXPECT_TRUE(Tree(Root() / "C" / "Mta" / "data") == data);
  EXPECT_TRUE(trace.Contains("EX2: Read count header. (V2, B0, C1)"));
}

TEST_F(MtaDataTest, OneFolderNamedTwiceIsWalkedOnce) {
  // The second name differs in case and in its ending backslash, and neither makes it another
  // folder. Walked twice, it would give eight entries instead of four.
  Directories("C:\\Mta\\data", "c:\\MTA\\DATA\\");
  std::string bytes;
  ASSERT_EQ(Backup(&bytes).kind, EX2_OK);
  const MtaReadBack back = MtaParse(bytes);
  ASSERT_TRUE(back.whole);
  EXPECT_EQ(back.list1.size(), 4u);
  // The folder's paths stay in the first list. The second is empty, and a restore accepts that.
  EXPECT_TRUE(back.list2.empty());
  EXPECT_EQ(back.header->count, 4u);
  EXPECT_EQ(back.entries.size(), 4u);
  fs::remove_all(Root() / "C" / "Mta" / "data");
  ASSERT_EQ(Restore(bytes).kind, EX2_OK);
  EXPECT_EQ(Tree(Root() / "C" / "Mta" / "data").size(), 4u);
}

// The list field holds 8192 characters, every name takes its length plus a NUL, and one more NUL
// ends the list. The two cases stand on either side of that limit.
TEST_F(MtaDataTest, AListPast8192CharactersFailsTheBackup) {
  // 81 names of 99 characters take 8100 of the list; the last name brings
  // it to 8191 (then the ending NUL: the whole field) or one past.
  struct Case {
    size_t lastName;
    uint32_t kind, code;
  };
  // With 90 characters the names take 8100 + 91 = 8191, and the ending NUL fills the field. With
  // 91 they take 8192, which leaves no room for the ending NUL, and the backup fails with 3269.
  for (const Case& c : {Case{90, EX2_OK, 0}, Case{91, EX2_STATUS, 3269}}) {
    fs::remove_all(Root() / "C" / "Mta");
    // The run folder exists but is empty, so the limit is reached by the first list alone.
    fs::create_directories(Root() / "C" / "Mta" / "run");
    for (int i = 0; i < 81; ++i) {
      // The numbers 1000 to 1080 keep the names distinct, and the padding brings each to exactly
      // 99 characters.
      std::string name = std::to_string(1000 + i);
      Write("C/Mta/data/" + name + std::string(99 - name.size(), 'n'), "x");
    }
    Write("C/Mta/data/" + std::string(c.lastName, 'z'), "x");
    TraceCapture trace({EXCHANGE, CRITICAL});
    std::string bytes;
    const Ex2Result result = Backup(&bytes);
    EXPECT_EQ(result.kind, c.kind) << c.lastName;
    EXPECT_EQ(result.code, c.code) << c.lastName;
    if (c.code)
      EXPECT_TRUE(trace.Contains(
          "EX2: Destination buffer is not large enough to store the paths of all MTA files"));
    else
      EXPECT_EQ(MtaParse(bytes).entries.size(), 82u);
  }
}

TEST_F(MtaDataTest, RestoresOutsideTheMachinesFoldersAreRefusedBeforeAnythingIsMade) {
  // With the folder gone, anything the restore makes below C:\Mta is visible by its mere
  // existence.
  fs::remove_all(Root() / "C" / "Mta");
  fs::create_directories(Root() / "C" / "outside");
  const std::string data = "C:\\Mta\\data\\", run = "C:\\Mta\\run\\";
  struct Case {
    const char* what;
    std::string database, run;
    std::vector<std::string> list1;
    int countChange;
  };
  // Each row breaks one rule and keeps the rest. In "climbs inside", a\.. returns to the data
  // folder and the next .. leaves it, so the path ends at C:\Mta\x. In the last two rows the
  // header counts 2 for one listed path and 1 for two.
  const Case cases[] = {
      {"other folder", "C:\\outside\\", run, {"x"}, 0},
      {"no backslash", "C:\\Mta\\data", run, {"x"}, 0},
      {"other run folder", data, "C:\\Mta\\", {"x"}, 0},
      {"climbs", data, run, {"..\\x"}, 0},
      {"climbs inside", data, run, {"a\\..\\..\\x"}, 0},
      {"rooted", data, run, {"\\x"}, 0},
      {"drive", data, run, {"C:\\x"}, 0},
      {"stream", data, run, {"a:b"}, 0},
      {"slash", data, run, {"a/../../x"}, 0},
      {"dot", data, run, {".\\x"}, 0},
      {"empty component", data, run, {"a\\\\x"}, 0},
      {"device", data, run, {"CON"}, 0},
      {"more counted", data, run, {"x"}, 1},
      {"fewer counted", data, run, {"x", "y"}, -1},
  };
  for (const Case& c : cases) {
    MtaEntries entries;
    // Entries carry full names that match the list, so it is not their order that gets the stream
    // refused.
    for (const std::string& path : c.list1) entries.emplace_back(c.database + path, "bad");
    TraceCapture trace({EXCHANGE, CRITICAL});
    const Ex2Result result =
        Restore(MtaCraft(c.database, c.run, c.list1, {}, entries, c.countChange));
    EXPECT_EQ(result.kind, EX2_STATUS) << c.what;
    EXPECT_EQ(result.code, 3201u) << c.what;
    // This trace line comes when folders start being made, so its absence shows the refusal came
    // first.
    EXPECT_FALSE(trace.Contains("EX2: Creating MTA directories")) << c.what;
    EXPECT_FALSE(fs::exists(Root() / "C" / "Mta")) << c.what;
    EXPECT_TRUE(fs::is_empty(Root() / "C" / "outside")) << c.what;
    EXPECT_FALSE(fs::exists(Root() / "x")) << c.what;
  }
  // A list that does not end inside its field.
  std::string stream = MtaCraft(data, run, {"x"}, {}, {});
  const std::vector<char16_t> full(8192, u'a');
  // The count header takes the first 32 bytes and the MTA header follows. Its first list is filled
  // with 8192 letters, 16384 bytes without a NUL, so a search for the end has to stop at the
  // field's size.
  memcpy(&stream[32 + offsetof(_tagEX2_MTA_HDR, list1)], full.data(), full.size() * 2);
  EXPECT_EQ(Restore(stream).code, 3201u);
  EXPECT_FALSE(fs::exists(Root() / "C" / "Mta"));
  // A tape of service pack 1 on service pack 2.
  HKEY setup = nullptr;
  ASSERT_EQ(SvcExtRegCreateKey(CRITICAL, HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Exchange\\Setup",
                               platform::KEY_ALL_ACCESS, 0, nullptr, &setup),
            0u);
  ASSERT_EQ(SvcExtRegSetValueDword(CRITICAL, setup, "ServicePackBuild", 5762), 0u);
  // The stream carries build 4712 and the machine now says 5762. That gives 3203, a status apart
  // from the 3201 of a malformed stream.
  const Ex2Result result = Restore(MtaCraft(data, run, {"x"}, {}, {{data + "x", "old"}}, 0, 4712));
  // The value is taken away before the result is checked, so it does not stay in the registry for
  // later restores.
  SvcExtRegDeleteValue(CRITICAL, setup, "ServicePackBuild");
  SvcExtRegCloseKey(CRITICAL, setup);
  EXPECT_EQ(result.code, 3203u);
  EXPECT_FALSE(fs::exists(Root() / "C" / "Mta"));
}

TEST_F(MtaDataTest, EntriesOutOfOrderStopTheRestoreAtTheFirstMismatch) {
  fs::remove_all(Root() / "C" / "Mta");
  const std::string data = "C:\\Mta\\data\\", run = "C:\\Mta\\run\\";
  TraceCapture trace({EXCHANGE, CRITICAL});
  // After a, the list expects b but the stream brings c, and the restore stops there. What was
  // already written stays: a is kept, while c, b and r are never made.
  const Ex2Result result = Restore(MtaCraft(
      data, run, {"a", "b", "c"}, {"r"},
      {{data + "a", "one"}, {data + "c", "three"}, {data + "b", "two"}, {run + "r", "run"}}));
  EXPECT_EQ(result.kind, EX2_STATUS);
  EXPECT_EQ(result.code, 3201u);
  EXPECT_TRUE(trace.Contains("EX2: MTA data stream contained file C:\\Mta\\data\\c out of order."));
  EXPECT_EQ(Tree(Root() / "C" / "Mta" / "data"),
            (std::map<std::string, std::string>{{"a", "one"}}));
  // Tree is empty for a missing folder too, so this says only that r was not written.
  EXPECT_TRUE(Tree(Root() / "C" / "Mta" / "run").empty());
  // Names compare without case; the machine's spelling is the one written.
  EXPECT_EQ(
      Restore(MtaCraft("c:\\mta\\DATA\\", run, {"a"}, {}, {{"C:\\MTA\\data\\A", "one"}})).kind,
      EX2_OK);
  // Fewer entries than listed: the stream's end fails the restore.
  EXPECT_NE(Restore(MtaCraft(data, run, {"a", "b"}, {}, {{data + "a", "one"}})).kind, EX2_OK);
}

TEST_F(MtaDataTest, ALinkInAFolderIsNotFollowed) {
  fs::remove_all(Root() / "C" / "Mta" / "data" / "queue");
  fs::create_directories(Root() / "C" / "outside");
  // The link takes the place of the real queue folder, so the path C:\Mta\data\queue now leads out
  // of the MTA folders.
  fs::create_directory_symlink(Root() / "C" / "outside", Root() / "C" / "Mta" / "data" / "queue");
  const std::string data = "C:\\Mta\\data\\", run = "C:\\Mta\\run\\";
  // The backup lists the link and does not walk it.
  Write("C/outside/secret", "not MTA data");
  std::string bytes;
  ASSERT_EQ(Backup(&bytes).kind, EX2_OK);
  // The loop binds to a member of the temporary parse result, which keeps the whole result alive
  // until the loop ends.
  for (const std::string& path : MtaParse(bytes).list1) EXPECT_NE(path, "queue\\secret");
  // The folder has to be empty again, so that the last check can tell whether the restore wrote
  // through the link.
  fs::remove(Root() / "C" / "outside" / "secret");
  EXPECT_NE(
      Restore(MtaCraft(data, run, {"queue", "queue\\msg.dat"}, {},
                       {{data + "queue", "/"}, {data + "queue\\msg.dat", "through the link"}}))
          .kind,
      EX2_OK);
  EXPECT_TRUE(fs::is_empty(Root() / "C" / "outside"));
}

TEST_F(MtaDataTest, TheOpenStopsTheServiceAndTheCloseStartsItAgain) {
  TraceCapture trace({EXCHANGE, CRITICAL});
  CreateService("MSExchangeMTA", true);
  // The records are cleared after the service is created, so that they begin with what the open
  // asks for.
  platform::ClearServiceRequests();
  fs::remove(Root() / "services.calls");
  ASSERT_EQ(Open(), 0u);
  EXPECT_EQ(ServiceState("MSExchangeMTA"), platform::SERVICE_STOPPED);
  // The open keeps the state it found, which the close needs to decide on a start. The unary plus
  // makes a plain value, so EXPECT_EQ binds no reference to the struct's field.
  EXPECT_EQ(+instance_->mtaServiceState, platform::SERVICE_RUNNING);
  EXPECT_TRUE(trace.Contains("EX2: MSExchangeMTA service is running"));
  EXPECT_TRUE(trace.Contains("EX2: MSExchangeMTA service is stopped"));
  EXPECT_EQ(object_->tag44Value, 15000u);
  // One MTA object at a time: the remembered state is the instance's.
  auto second = std::make_unique<_tagODSOBJECT>();
  second->classId = EX2_CLASS_MTA;
  second->readFlag = 1;
  // A second open would find the service stopped and would overwrite the remembered running state,
  // so it is refused with 3161.
  EXPECT_EQ(Ex2OpenMta(instance_.get(), second.get()), 3161u);
  EXPECT_EQ(Ex2CloseMta(instance_.get(), second.get()), 0u);  // leaves the first's alone
  EXPECT_EQ(ServiceState("MSExchangeMTA"), platform::SERVICE_STOPPED);
  EXPECT_EQ(Close(), 0u);
  EXPECT_TRUE(trace.Contains("EX2: Backup Close"));
  EXPECT_EQ(ServiceState("MSExchangeMTA"), platform::SERVICE_RUNNING);
  const std::vector<std::string> calls = {"stop MSExchangeMTA", "start MSExchangeMTA"};
  // Exactly one stop and one start: neither the refused open nor the second object's close asked
  // the service for anything.
  EXPECT_EQ(platform::ServiceRequests(), calls);
  EXPECT_EQ(Calls(), calls);
  // Open again once closed.
  EXPECT_EQ(Open(), 0u);
  EXPECT_EQ(Close(), 0u);
}

// A service found stopped stays stopped. One found paused is stopped by the open and started by
// the close, so it ends up running, not paused again.
TEST_F(MtaDataTest, TheCloseLeavesTheServiceAsTheOpenFoundIt) {
  struct Case {
    uint32_t state;
    bool started;
  };
  for (const Case& c :
       {Case{platform::SERVICE_STOPPED, false}, Case{platform::SERVICE_PAUSED, true}}) {
    std::error_code ignored;
    // Without its file the service is unknown, and the second round can create it anew.
    fs::remove(Root() / "services", ignored);
    CreateService("MSExchangeMTA", true);
    ASSERT_EQ(platform::SetServiceState("MSExchangeMTA", c.state), 0u);
    platform::ClearServiceRequests();
    ASSERT_EQ(Open(), 0u) << c.state;
    EXPECT_EQ(ServiceState("MSExchangeMTA"), platform::SERVICE_STOPPED);
    EXPECT_EQ(Close(), 0u) << c.state;
    EXPECT_EQ(ServiceState("MSExchangeMTA"),
              c.started ? platform::SERVICE_RUNNING : platform::SERVICE_STOPPED);
    const auto requests = platform::ServiceRequests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "start MSExchangeMTA"),
              c.started ? 1 : 0)
        << c.state;
  }
  // A remembered state that is none of the seven.
  ASSERT_EQ(Open(), 0u);
  // Service states run from 1 to 7, so 9 gives the close nothing to go by and it answers 3208.
  instance_->mtaServiceState = 9;
  EXPECT_EQ(Close(), 3208u);
  EXPECT_EQ(Open(), 0u);  // the failed close still ended the open
  EXPECT_EQ(Close(), 0u);
}

TEST_F(MtaDataTest, OpensFailWithTheServicesStatus) {
  // No MTA service.
  EXPECT_EQ(Open(), 3210u);
  // The configured server is another machine.
  CreateService("MSExchangeMTA", true);
  Ex2SetWideField(instance_->serverName, EX2_NAME_CHARS, u"OTHERHOST");
  // The name is checked before any stop is asked for, which is why the service is still running
  // afterwards.
  EXPECT_EQ(Open(), 3211u);
  EXPECT_EQ(ServiceState("MSExchangeMTA"), platform::SERVICE_RUNNING);
  // A stop the service refuses: the open fails and leaves no open behind.
  std::string own;
  platform::GetComputerName(&own);
  Ex2SetWideField(instance_->serverName, EX2_NAME_CHARS, Wide(own));
  platform::ServiceBehaviour refuses;
  refuses.acceptsStop = false;
  ASSERT_EQ(platform::SetServiceBehaviour("MSExchangeMTA", refuses), 0u);
  // Only failure is required here. The open further down would give 3161 if this one had left
  // itself marked as open.
  EXPECT_NE(Open(), 0u);
  EXPECT_EQ(ServiceState("MSExchangeMTA"), platform::SERVICE_RUNNING);
  ASSERT_EQ(platform::SetServiceBehaviour("MSExchangeMTA", {}), 0u);
  EXPECT_EQ(Open(), 0u);
  EXPECT_EQ(Close(), 0u);
  EXPECT_EQ(ServiceState("MSExchangeMTA"), platform::SERVICE_RUNNING);
}

}  // namespace
