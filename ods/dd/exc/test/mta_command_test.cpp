// The MTA data through ktwinsvc and ktspeer on the exchange2003 machine of
// scripts/app-machine: the backup that stops the MTA service and stores
// both folders, the restore into emptied folders, a service that stays
// stopped, crafted streams refused before anything is written, the
// services' refusals of the open, and a failed backup that still starts
// the service again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/text_files.h"
#include "ods/dd/exc/test/ex2_agent_test.h"
#include "ods/dd/exc/test/mta_stream.h"

namespace {

const char kLevels[] = "INIT,CRITICAL,EXCHANGE";
const char kMta[] = "Microsoft Exchange Server/Queued Messages (MTA)";
const char kData[] = "F:\\Exchsrvr\\mtadata\\";
const char kRun[] = "F:\\Exchsrvr\\mtarun\\";

// Relative path -> content ("/" for folders).
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    tree[fs::relative(entry.path(), folder).string()] =
        entry.is_directory() ? std::string("/") : Read(entry.path());
  return tree;
}

class MtaCommandTest : public Ex2AgentTest {
 protected:
  Run Backup() { return Peer({"backup", target_, kMta, "--store", store_}); }
  Run Restore() { return Peer({"restore", target_, kMta, "--store", store_}); }
  fs::path DataFolder() const { return machine_ / "F" / "Exchsrvr" / "mtadata"; }
  fs::path RunFolder() const { return machine_ / "F" / "Exchsrvr" / "mtarun"; }
  // The stored stream of the MTA object.
  fs::path StoredData() const {
    for (const auto& entry : fs::directory_iterator(fs::path(store_) / "ods"))
      if (entry.path().extension() == ".data" &&
          entry.path().filename().string().find("Queued") != std::string::npos)
        return entry.path();
    return {};
  }
  // The lines of "services.calls", which then starts afresh.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> lines;
    std::ifstream in(machine_ / "services.calls");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::error_code ignored;
    fs::remove(machine_ / "services.calls", ignored);
    return lines;
  }
  // The MTA's state as the machine's services file keeps it.
  std::string MtaState() const {
    const std::string text = Read(machine_ / "services");
    const size_t section = text.find("[MSExchangeMTA]");
    if (section == std::string::npos) return "";
    const size_t at = text.find("\nstate=", section);
    return at == std::string::npos ? "" : text.substr(at + 7, text.find('\n', at + 1) - at - 7);
  }
  void SetMtaState(int state) {
    const Shell set = RunShell(std::string(KT_SOURCE_DIR) + "/scripts/app-machine '" + Machine() +
                               "' service MSExchangeMTA " + std::to_string(state) + " 2>&1");
    ASSERT_EQ(set.code, 0) << set.out;
  }
  static void Empty(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  }
};

TEST_F(MtaCommandTest, TheServiceStopsForTheBackupAndTheRestoreBringsBothFoldersBack) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  TakeCalls();
  const Run backup = Backup();
  ASSERT_EQ(backup.code, 0) << backup.output << TraceText("app");
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"stop MSExchangeMTA", "start MSExchangeMTA"}));
  EXPECT_EQ(MtaState(), "4");
  const std::string trace = TraceText("app");
  const size_t stopped = trace.find("EX2: MSExchangeMTA service is stopped");
  const size_t written = trace.find("EX2: Backing up MTA file");
  const size_t closed = trace.find("EX2: Backup Close");
  EXPECT_LT(stopped, written);
  EXPECT_LT(written, closed);
  EXPECT_NE(closed, std::string::npos) << trace;

  const MtaReadBack stored = MtaParse(Read(StoredData()));
  ASSERT_TRUE(stored.whole) << StoredData();
  EXPECT_EQ(stored.count.count, 1u);
  EXPECT_EQ(stored.header->count, 6u);
  EXPECT_EQ(MtaNarrow(stored.header->databaseDirectory), kData);
  EXPECT_EQ(MtaNarrow(stored.header->runDirectory), kRun);
  const std::vector<std::string> list1 = {"dbata.dat", "queue", "queue\\m1.msg"};
  const std::vector<std::string> list2 = {"dbrun.dat", "queue", "queue\\m1.msg"};
  EXPECT_EQ(stored.list1, list1);
  EXPECT_EQ(stored.list2, list2);
  ASSERT_EQ(stored.entries.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const bool first = i < 3;
    const std::string& path = first ? list1[i] : list2[i - 3];
    EXPECT_EQ(stored.entries[i].first, (first ? kData : kRun) + path);
    std::string relative = path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const fs::path file = (first ? DataFolder() : RunFolder()) / relative;
    EXPECT_EQ(stored.entries[i].second, fs::is_directory(file) ? "/" : Read(file)) << path;
  }

  const auto data = Tree(DataFolder());
  const auto run = Tree(RunFolder());
  Empty(DataFolder());
  Empty(RunFolder());
  Run restore = Restore();
  ASSERT_EQ(restore.code, 0) << restore.output << TraceText("app");
  EXPECT_TRUE(Tree(DataFolder()) == data);
  EXPECT_TRUE(Tree(RunFolder()) == run);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"stop MSExchangeMTA", "start MSExchangeMTA"}));

  // A service stopped before the open stays stopped.
  SetMtaState(1);
  Empty(RunFolder());
  restore = Restore();
  ASSERT_EQ(restore.code, 0) << restore.output;
  EXPECT_TRUE(Tree(RunFolder()) == run);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(MtaState(), "1");
  StopAgent(host);
}

TEST_F(MtaCommandTest, CraftedStreamsAreRefusedBeforeTheyWriteAnything) {
  MakeMachine("exchange2003");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  ASSERT_EQ(Backup().code, 0);
  const MtaReadBack stored = MtaParse(Read(StoredData()));
  ASSERT_TRUE(stored.whole);
  const MtaEntries inOrder = stored.entries;
  Empty(DataFolder());
  Empty(RunFolder());

  // The second and third entries swapped: the first is written, then no more.
  MtaEntries swapped = inOrder;
  std::swap(swapped[1], swapped[2]);
  Write(StoredData(), MtaCraft(kData, kRun, stored.list1, stored.list2, swapped));
  Run run = Restore();
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("status 3201"), std::string::npos) << run.output;
  EXPECT_NE(TraceText("app").find("EX2: MTA data stream contained file "
                                  "F:\\Exchsrvr\\mtadata\\queue\\m1.msg out of order."),
            std::string::npos);
  EXPECT_EQ(Listing(DataFolder()), std::vector<std::string>{"dbata.dat"});
  EXPECT_TRUE(fs::is_empty(RunFolder()));
  EXPECT_EQ(MtaState(), "4");

  struct Case {
    const char* what;
    std::string database;
    std::vector<std::string> list1;
    int countChange;
  };
  const Case cases[] = {
      {"another folder", "F:\\Exchsrvr\\elsewhere\\", {"x"}, 0},
      {"climbs", kData, {"..\\x"}, 0},
      {"rooted", kData, {"\\x"}, 0},
      {"drive", kData, {"C:\\x"}, 0},
      {"stream", kData, {"a:b"}, 0},
      {"counted more", kData, {"x"}, 1},
  };
  fs::remove_all(DataFolder());
  const std::vector<std::string> before = Listing(machine_);
  for (const Case& c : cases) {
    MtaEntries entries;
    for (const std::string& path : c.list1) entries.emplace_back(c.database + path, "crafted");
    Write(StoredData(), MtaCraft(c.database, kRun, c.list1, {}, entries, c.countChange));
    run = Restore();
    EXPECT_EQ(run.code, 1) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find("status 3201"), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_EQ(Listing(machine_), before) << c.what;
  }
  StopAgent(host);
}

TEST_F(MtaCommandTest, TheServicesRefuseTheOpen) {
  MakeMachine("exchange2003");
  const std::string services = Read(machine_ / "services");
  {
    // No MTA service on the machine.
    Write(machine_ / "services",
          "[MSExchangeIS]\ndisplay=Microsoft Exchange Information Store\nstart=2\nstate=4\n");
    HostProcess host = StartAgent(kLevels);
    ASSERT_TRUE(AgentRuns()) << host.output();
    const Run run = Backup();
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.output.find("status 3210"), std::string::npos) << run.output;
    StopAgent(host);
  }
  // The configured server is the node tree's root: ESE answers for it, but
  // its service manager is another machine's, out of reach.
  Write(machine_ / "services", services);
  Configure("[Exchange Server]\nservername=EXCHANGE\n");
  fs::remove(root_ / "app" / "log" / "kttrace.txt");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  const Run run = Backup();
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.output.find("status 3211"), std::string::npos) << run.output;
  StopAgent(host);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(MtaState(), "4");
}

TEST_F(MtaCommandTest, AFailedBackupStillStartsTheServiceAgain) {
  MakeMachine("exchange2003");
  // 100 names of 99 characters: past the list's 8192.
  for (int i = 0; i < 100; ++i) {
    const std::string name = std::to_string(1000 + i);
    Write(DataFolder() / (name + std::string(99 - name.size(), 'n')), "x");
  }
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output();
  TakeCalls();
  const Run run = Backup();
  EXPECT_NE(run.code, 0);
  EXPECT_NE(run.output.find("3269"), std::string::npos) << run.output;
  StopAgent(host);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"stop MSExchangeMTA", "start MSExchangeMTA"}));
  EXPECT_EQ(MtaState(), "4");
}

}  // namespace
