// Storage-group discovery in process: the server name (configured, by
// cluster, by node), the directory query over LDAP (base DN, a signed and
// sealed Negotiate bind, the recovery group and circular logging), the
// container's scans, and lists that scans and refreshes do not share.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dtb/client/path.h"
#include "ods/dd/exc/directory_query.h"
#include "ods/dd/exc/driver_entry.h"
#include "ods/dd/exc/group_backup.h"
#include "ods/dd/exc/group_refresh.h"
#include "ods/dd/exc/server_name.h"
#include "ods/dd/exc/test/ex2_suite.h"
#include "platform/cluster_api.h"
#include "platform/ese_client.h"
#include "platform/ldap_client.h"
#include "platform/machine.h"
#include "sup/core/memory.h"
#include "sup/test/support/trace_capture.h"

namespace {

// Runs discovery against an emulated machine whose storage groups, directory and clusters are text
// files under Root(). Tests rewrite those files, call the agent either directly or through
// Ex2DriverEntry, and then check the returned entries, the traces and the call logs. This script
// gives three groups in the order First, Second, Recovery. Nothing in it but the name marks the
// third as a recovery group, so that fact has to come from the directory. The file missing.stm is
// listed but SetUp does not create it.
const char kGroups[] =
    "[tree]\nroot=EXCH\nchildren=KTHOST\n"
    "[group:First Storage Group]\nid=1\nlogFolder=C:\\SG1\ncircular=0\n"
    "database=Mailbox|0A000000000000000000000000000001|C:\\SG1\\priv1.edb;C:\\SG1\\priv1.stm|0\n"
    "database=Public|0A000000000000000000000000000002|C:\\SG1\\pub1.edb;C:\\SG1\\missing.stm|0\n"
    "[group:Second Storage Group]\nid=2\nlogFolder=C:\\SG2\ncircular=1\n"
    "database=Second|0A000000000000000000000000000003|C:\\SG2\\priv2.edb|0\n"
    "[group:Recovery Storage Group]\nid=3\nlogFolder=C:\\RSG\ncircular=0\n"
    "database=Recovery|0A000000000000000000000000000004|C:\\RSG\\r.edb|0\n";

// The first three entries lie under the DN that the domain a.b.c produces. Elsewhere has the right
// class but sits outside that base, so a search that ignored the base would return it as well.
// Only the recovery group carries msExchRestore, and it has no circular logging attribute.
const char kDirectory[] =
    "[entry:CN=First Storage Group,CN=Microsoft Exchange,CN=Services,CN=Configuration,DC=a,DC=b,"
    "DC=c]\nobjectclass=msExchStorageGroup\nname=First Storage Group\n"
    "msExchESEParamCircularLog=0\n"
    "[entry:CN=Second Storage Group,CN=Microsoft Exchange,CN=Services,CN=Configuration,DC=a,DC=b,"
    "DC=c]\nobjectclass=msExchStorageGroup\nname=Second Storage Group\n"
    "msExchESEParamCircularLog=1\n"
    "[entry:CN=Recovery Storage Group,CN=Microsoft Exchange,CN=Services,CN=Configuration,DC=a,"
    "DC=b,DC=c]\nobjectclass=msExchStorageGroup\nname=Recovery Storage Group\n"
    "msExchRestore=TRUE\n"
    "[entry:CN=Elsewhere,DC=other]\nobjectclass=msExchStorageGroup\nname=Elsewhere\n";

// Holds copies of what one scan step returned, because ScanContainer clears the scan's entry
// before each read. The information field is otherInfo[1], which the tests expect to be 1 for a
// group with circular logging and 0 otherwise.
struct Entry {
  std::string name;
  uint32_t classId;
  uint64_t size;
  uint32_t information;
};

// Adds a zeroed instance and a domain to the common suite. Each test ends with a check that no
// ESE, LDAP or cluster object is still live, so every path, including the failing ones, has to
// release what it opened.
class DiscoveryTest : public Ex2Suite {
 protected:
  void SetUp() override {
    Ex2Suite::SetUp();
    std::error_code ignored;
    // Tests search these logs as a whole and the ini files steer the answers, so leftovers would
    // distort the results. The error code overload keeps a missing file from throwing.
    for (const char* file : {"ldap.calls", "cluster.calls", "cluster.ini", "directory.ini"})
      std::filesystem::remove(Root() / file, ignored);
    Machine("domain=a.b.c\n");
    Script(kGroups);
    // The sizes are chosen so that a skipped or doubled file shows in the sum: First is 1000 + 200
    // + 30 = 1230 and Second is 7.
    Write("C/SG1/priv1.edb", std::string(1000, 'a'));
    Write("C/SG1/priv1.stm", std::string(200, 'b'));
    Write("C/SG1/pub1.edb", std::string(30, 'c'));
    Write("C/SG2/priv2.edb", std::string(7, 'd'));
    Write("directory.ini", kDirectory);
    instance_ = std::make_unique<_tagEX2_INSTANCE>();
    memset(instance_.get(), 0, sizeof(*instance_));
    instance_->incrementalMode = 1;
    instance_->differentialMode = 2;
  }
  void TearDown() override {
    // The frees come before the live-object counts, so that memory the instance still owns is not
    // taken for a leak.
    Ex2FreeInstanceGroups(instance_.get());
    SvcReleaseMemory(instance_->directoryList);
    SvcReleaseMemory(instance_->groupConfigList);
    EXPECT_EQ(platform::EseLiveObjects(), 0u);
    EXPECT_EQ(platform::LdapLiveObjects(), 0u);
    EXPECT_EQ(platform::ClusterApiLiveObjects(), 0u);
    // Drops the domain and any other extra lines, leaving a plain machine for whatever runs next.
    Machine("");
    Ex2Suite::TearDown();
  }
  // Replaces the whole file, so settings from an earlier call do not survive. The unnamed stream
  // is destroyed at the end of its statement, which flushes and closes the file before
  // ReloadMachine reads it.
  void Machine(const std::string& extra) {
    std::ofstream(Root() / "machine.ini") << "[machine]\nname=KTHOST\n" << extra;
    platform::ReloadMachine();
  }
  // Gives an empty string when the file does not exist, which the test without a domain relies on
  // to show that no LDAP call was logged.
  std::string Text(const char* file) {
    std::ifstream in(Root() / file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Packs the arguments as the scan opcodes expect them: the class id first, then the scan block.
  uint32_t ScanCall(uint32_t opcode, uint32_t classId, _tagODSSCAN* scan) {
    _tagVariant arguments[2] = {};
    arguments[0].value.u32 = classId;
    arguments[1].value.ptr = scan;
    return Ex2DriverEntry(&instance_->header, opcode, arguments);
  }
  // A whole container scan, as the service runs one: open, reads, close.
  std::vector<Entry> ScanContainer(uint32_t options = 0, uint32_t* openStatus = nullptr) {
    auto scan = std::make_unique<_tagODSSCAN>();
    memset(scan.get(), 0, sizeof(*scan));
    scan->scanOptions = options;
    std::vector<Entry> entries;
    // The open already delivers the first entry, so the loop stores an entry before it reads the
    // next. With two groups that makes one open, one successful read and one read whose nonzero
    // status ends the loop.
    uint32_t status = ScanCall(IOCMD_ODS_SCAN_OPEN, 1601, scan.get());
    if (openStatus) *openStatus = status;
    while (status == 0) {
      const _tagDTBOBJECT& e = scan->scanEntry;
      entries.push_back({e.name, e.classId, e.size, e.otherInfo[1]});
      // Cleared so that a read that fills in only some fields cannot pass with values left from
      // the previous entry.
      memset(&scan->scanEntry, 0, sizeof(scan->scanEntry));
      status = ScanCall(IOCMD_ODS_SCAN_READ, 1601, scan.get());
    }
    // Close runs even after a failed open and must still succeed.
    EXPECT_EQ(ScanCall(IOCMD_ODS_SCAN_CLOSE, 1601, scan.get()), 0u);
    return entries;
  }

  std::unique_ptr<_tagEX2_INSTANCE> instance_;
};

// A domain with labels returns true and appends one DC part per label. The trailing dot in "corp."
// adds no empty part, and a domain without any label returns false with just the fixed part.
TEST_F(DiscoveryTest, BaseDnHasOneComponentPerLabelInOrder) {
  const char kFixed[] = "CN=Microsoft Exchange,CN=Services,CN=Configuration";
  const struct {
    const char* domain;
    bool labelled;
    std::string dn;
  } cases[] = {{"a.b.c", true, std::string(kFixed) + ",DC=a,DC=b,DC=c"},
               {"example.com", true, std::string(kFixed) + ",DC=example,DC=com"},
               {"corp.", true, std::string(kFixed) + ",DC=corp"},
               {"", false, kFixed},
               {".", false, kFixed}};
  for (const auto& c : cases) {
    std::string dn;
    EXPECT_EQ(Ex2DirectoryBaseDn(c.domain, &dn), c.labelled) << c.domain;
    EXPECT_EQ(dn, c.dn) << c.domain;
  }
  std::string dn;
  // Uncut, this name would have 50 + 304 + 304 = 658 characters; the result stops at 260.
  Ex2DirectoryBaseDn(std::string(300, 'x') + "." + std::string(300, 'y'), &dn);
  EXPECT_EQ(dn.size(), 260u);
}

// The script's order First, Second, Recovery comes back reversed, and the recovery group is
// dropped because the directory marks it with msExchRestore. That leaves Second at index 0 and
// First at index 1.
TEST_F(DiscoveryTest, TheContainerListsGroupsLastFirstWithoutTheRecoveryGroup) {
  TraceCapture trace({EXCHANGE});
  const std::vector<Entry> entries = ScanContainer();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Second Storage Group");
  EXPECT_EQ(entries[0].classId, 1603u);
  EXPECT_EQ(entries[0].information, 1u);
  EXPECT_EQ(entries[0].size, 7u);
  EXPECT_EQ(entries[1].name, "First Storage Group");
  EXPECT_EQ(entries[1].information, 0u);
  EXPECT_EQ(entries[1].size, 1230u);  // the missing file counts 0
  EXPECT_TRUE(trace.Contains("EX2: Skipping Recovery Storage Group [Recovery Storage Group]"));
  EXPECT_TRUE(trace.Contains("EX2: Recovery Storage Group [Recovery Storage Group] detected"));
  EXPECT_TRUE(
      trace.Contains("EX2: Circular logging for Storage Group [Second Storage Group] is "
                     "enabled"));
  EXPECT_TRUE(trace.Contains("EX2: [3] Storage Groups discovered"));
  EXPECT_TRUE(trace.Contains("EX2: Exchange Server name to connect [KTHOST]"));

  // The directory was asked once, signed and sealed, under the domain's DN.
  const std::string calls = Text("ldap.calls");
  // Protocol version 3, signing and encryption are set as session options, then comes a bind with
  // the current credentials and a subtree search. Each line is looked up on its own anywhere in
  // the log, so a failure names the missing line and prints the whole log.
  for (const char* line :
       {"ldap_init\t- 389\t", "ldap_set_option\t0x11 3\t0x00000000",
        "ldap_set_option\t0x95 1\t0x00000000", "ldap_set_option\t0x96 1\t0x00000000",
        "ldap_bind_s\t- - 0x486\t0x00000000",
        "ldap_search_s\tCN=Microsoft Exchange,CN=Services,CN=Configuration,DC=a,DC=b,DC=c 2 "
        "(objectclass=msExchStorageGroup) name objectGUID msExchESEParamCircularLog whenCreated "
        "msExchRestore 0\t0x00000000",
        "ldap_unbind\t\t0x00000000"})
    EXPECT_NE(calls.find(line), std::string::npos) << line << "\n" << calls;
}

// With either option the sizes 7 and 1230 from the plain scan are replaced by 1, while the same
// two groups are still listed.
TEST_F(DiscoveryTest, EstimateScansReportSizeOne) {
  for (uint32_t options : {0x400u, 0x800u}) {
    const std::vector<Entry> entries = ScanContainer(options);
    ASSERT_EQ(entries.size(), 2u);
    for (const Entry& entry : entries) EXPECT_EQ(entry.size, 1u) << options;
  }
}

// A failed query does not fail the scan. Without directory data the recovery group cannot be
// recognised, so three entries come back with Recovery first. Second reports 0 although its script
// says circular=1, because that flag is taken from the directory. No domain or no matching entry
// gives 64, and a failed connection or bind gives 192.
TEST_F(DiscoveryTest, WithoutTheDirectoryEveryGroupIsListedWithoutCircularLogging) {
  const struct {
    const char* why;
    std::string machine;  // extra machine.ini lines
    bool directory;
    std::string results;
    uint32_t queryStatus;
  } cases[] = {
      {"no domain", "", true, "", 64},
      {"server down", "domain=a.b.c\n", false, "", 192},
      {"bind refused", "domain=a.b.c\n", true, "[results]\nldap_bind_s=0x31\n", 192},
      {"no entries", "domain=x.y\n", true, "", 64},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Removed for each case so that the final check sees the calls of this case alone.
    std::filesystem::remove(Root() / "ldap.calls", ignored);
    // Leaving this file absent is how the case "server down" is made; the other cases write it
    // again.
    std::filesystem::remove(Root() / "directory.ini", ignored);
    if (c.directory) Write("directory.ini", std::string(kDirectory) + c.results);
    Machine(c.machine);
    // Called directly first to pin the exact status. The scan below runs the query again and shows
    // the same number in its trace.
    EXPECT_EQ(Ex2QueryDirectory(instance_.get()), c.queryStatus) << c.why;
    TraceCapture trace({EXCHANGE});
    const std::vector<Entry> entries = ScanContainer();
    ASSERT_EQ(entries.size(), 3u) << c.why;
    EXPECT_EQ(entries[0].name, "Recovery Storage Group") << c.why;
    for (const Entry& entry : entries) EXPECT_EQ(entry.information, 0u) << c.why;
    EXPECT_TRUE(trace.Contains("EX2: LDAP query returned with error [" +
                               std::to_string(c.queryStatus) + "]. Ok to ignore this."))
        << c.why;
    // Without a domain no connection is even made.
    EXPECT_EQ(Text("ldap.calls").empty(), c.machine.empty()) << c.why;
  }
}

// In the cluster case EXVS2 comes first but lists only NODEA, so the search goes on to EXVS1,
// whose "kthost" matches KTHOST without regard to case. With clusterAvailable at 0 a cluster that
// does list this node is not consulted, and the result is 64. The ESE code 0xC7FF07D7 maps to 3129
// and another failure to 3130.
TEST_F(DiscoveryTest, TheServerNameComesFromConfigurationClusterOrNode) {
  const struct {
    const char* why;
    std::string tree;
    std::string cluster;
    uint32_t clusterAvailable;
    std::string results;
    uint32_t status;
    std::string server;
  } cases[] = {
      {"this node", "root=EXCH\nchildren=OTHER,KTHOST\n", "", 1, "", 0, "KTHOST"},
      {"a cluster listing this node", "root=EXCH\nchildren=EXVS2,EXVS1\n",
       "[cluster:EXVS1]\nnodes=NODEB,kthost\n[cluster:EXVS2]\nnodes=NODEA\n", 1, "", 0, "EXVS1"},
      {"no cluster library", "root=EXCH\nchildren=EXVS1\n", "[cluster:EXVS1]\nnodes=KTHOST\n", 0,
       "", 64, ""},
      {"no node of that name", "root=EXCH\nchildren=OTHER\n", "", 1, "", 64, ""},
      {"store not active", "root=EXCH\nchildren=KTHOST\n", "", 1,
       "HrESEBackupRestoreGetNodes=0xC7FF07D7\n", 3129, ""},
      {"another failure", "root=EXCH\nchildren=KTHOST\n", "", 1, "HrESEBackupRestoreGetNodes=0x5\n",
       3130, ""},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    std::filesystem::remove(Root() / "ese.calls", ignored);
    Script("[tree]\n" + c.tree + "[results]\n" + c.results);
    Write("cluster.ini", c.cluster);
    // A name that is already known is returned without a lookup, so it has to be cleared or the
    // next case would repeat the previous answer.
    memset(instance_->serverName, 0, sizeof(instance_->serverName));
    instance_->clusterAvailable = c.clusterAvailable;
    EXPECT_EQ(Ex2DetermineServerName(instance_.get()), c.status) << c.why;
    char name[300] = {};
    Ex2ServerNameUtf8(instance_.get(), name, sizeof(name));
    EXPECT_EQ(std::string(name), c.server) << c.why;
  }
  // Once known, the name is kept without asking ESE again.
  Script("[tree]\nroot=EXCH\nchildren=KTHOST\n");
  // The last case failed and left the name empty, so this call does a real lookup and stores
  // KTHOST.
  ASSERT_EQ(Ex2DetermineServerName(instance_.get()), 0u);
  std::error_code ignored;
  // With the log gone, an empty Calls() proves that the second determination made no ESE call.
  std::filesystem::remove(Root() / "ese.calls", ignored);
  EXPECT_EQ(Ex2DetermineServerName(instance_.get()), 0u);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(DiscoveryTest, AConfiguredServerNameNeedsNoNodeLookup) {
  TraceCapture trace({EXCHANGE});
  const std::filesystem::path config = Root() / "C" / "App" / "config";
  std::filesystem::create_directories(config);
  std::ofstream(config / "ktconfig.ini") << "[Exchange Server]\nservername=MAILHOST\n";
  const uint32_t status = Ex2DetermineServerName(instance_.get());
  // Removed before the checks so that the configured name cannot reach another test.
  std::filesystem::remove(config / "ktconfig.ini");
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(trace.Contains("EX2: Exchange Server name to connect [MAILHOST]"));
  EXPECT_FALSE(trace.Contains("EX2: Retrieving name of the local Exchange node"));
}

// Option 0x10, 0x20 or both give level 15001; 0 and 0x40 give 15000. Second has its own settings
// with incremental 0, so 0x10 falls back to 15000 with a trace. Group names compare without case.
TEST_F(DiscoveryTest, BackupOpensDecideTheTypeAndLevel) {
  ASSERT_EQ(Ex2RefreshGroups(instance_.get(), false), 0u);
  // The refreshed list keeps the script's order and includes the recovery group, so Second is at
  // index 1, unlike in a scan, where it comes first.
  ASSERT_EQ(+instance_->groupConfigCount, 3u);
  instance_->groupConfigList[1].useOwnSettings = 1;  // Second Storage Group
  instance_->groupConfigList[1].incrementalMode = 0;
  auto object = std::make_unique<_tagODSOBJECT>();
  const struct {
    const char* group;
    uint32_t options, status, level;
    const char* trace;
  } cases[] = {
      {"First Storage Group", 0, 0, 15000, nullptr},
      {"First Storage Group", 0x10, 0, 15001, nullptr},
      {"First Storage Group", 0x20, 0, 15001, nullptr},
      {"First Storage Group", 0x30, 0, 15001, nullptr},
      {"first storage group", 0x40, 0, 15000, nullptr},
      {"Second Storage Group", 0x10, 0, 15000, "EX2: Reset Incremental mode to FULL_BACKUP"},
      {"Unlisted Group", 0, 64, 0, "EX2: Unable to open Storage Group [Unlisted Group] for Backup"},
  };
  for (const auto& c : cases) {
    // Clearing the object resets both its path and tag44Value. The level 0 expected for the
    // unlisted group therefore means that the failed open wrote no level.
    memset(object.get(), 0, sizeof(*object));
    auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(object->path);
    _tagDTBCOMP component = {};
    component.classId = 1603;
    strcpy(component.name, c.group);
    ASSERT_EQ(EntAppendPathComponent(path, &component, sizeof(object->path)), 0u);
    object->options = c.options;
    TraceCapture trace({EXCHANGE});
    EXPECT_EQ(Ex2OpenGroupBackup(instance_.get(), object.get()), c.status) << c.group;
    EXPECT_EQ(object->tag44Value, c.level) << c.group << " " << c.options;
    if (c.trace) EXPECT_TRUE(trace.Contains(c.trace)) << c.trace;
  }
}

// Threads 0 and 2 scan while 1 and 3 refresh, all on the same instance. A scan must see its two
// groups whatever the refreshes do meanwhile.
TEST_F(DiscoveryTest, ScansAndRefreshesAtOnceShareNoList) {
  // Each thread scans or refreshes over and over; a list freed under
  // another's reader would be a use-after-free the sanitizer reports.
  std::vector<std::thread> threads;
  // Atomic because all four threads may count a failure at the same time.
  std::atomic<uint32_t> failures{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        if (t % 2 == 0) {
          if (ScanContainer().size() != 2) ++failures;
        } else if (Ex2RefreshGroups(instance_.get(), false) != 0) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0u);
  // Every context a refresh or scan opened is ended.
  size_t prepares = 0, ends = 0;
  for (const std::string& line : Calls()) {
    // rfind with position 0 tests for a prefix, and the tab that ends it keeps longer call names
    // from matching.
    prepares += line.rfind("HrESEBackupPrepare\t", 0) == 0;
    ends += line.rfind("HrESEBackupEnd\t", 0) == 0;
  }
  // Four threads times 15 rounds make 60, so each scan and each refresh prepares exactly one ESE
  // context.
  EXPECT_EQ(prepares, 60u);
  EXPECT_EQ(ends, prepares);
}

}  // namespace
