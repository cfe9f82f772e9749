// "ktspeer scan", "backup" and "restore" of snapshot writer objects by
// their scan paths through ktwinsvc, over a scripted service of three
// writers: the children the writers give, a backup of one component's
// object with its containers, and its restore through the writers' steps,
// a crafted file outside the component's folders refused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/stored_object_xml.h"
#include "sup/test/support/stream_hash.h"

namespace {

constexpr int kRunMs = 240000;
const char kDfs[] = "2707761b-2324-473d-88eb-eb007a359533";
const char kDfsInstance[] = "d1d1d1d1-0000-0000-0000-000000000001";
// The SYSVOL share's child, named by its component's escaped full path.
const char kChild[] = "%5BL1%5Bc1";
const char kComponent[] = "System State/Distributed File System Replication/%5BL1%5Bc1";

// DFS with the SYSVOL share and another component (restores with move,
// needs a reboot), the
// registry, and the writer of a catalogue row no object is made for.
const std::string kWriters = std::string("<writers>\n") + " <writer classId=\"" + kDfs +
                             "\" instanceId=\"" + kDfsInstance +
                             "\" name=\"DFS Replication\" instanceName=\"DFSR\" schema=\"0x200\""
                             " rebootRequired=\"1\">\n"
                             "  <component name=\"c1\" logicalPath=\"L1\" "
                             "caption=\"SYSVOL Share\" type=\"2\" selectable=\"1\">\n"
                             "   <file path=\"C:\\data\\dfs1\" spec=\"*\" recursive=\"1\"/>\n"
                             "  </component>\n"
                             "  <component name=\"c2\" logicalPath=\"Path\\Two\" type=\"2\">\n"
                             "   <file path=\"C:\\data\\dfs2\" spec=\"*\" recursive=\"1\"/>\n"
                             "  </component>\n"
                             " </writer>\n"
                             " <writer classId=\"afbab4a2-367d-4d15-a586-71dbb18f8485\" "
                             "instanceId=\"d1d1d1d1-0000-0000-0000-000000000002\" "
                             "name=\"Registry Writer\" instanceName=\"Registry\"/>\n"
                             " <writer classId=\"f8544ac1-0611-4fa5-b04b-f7ee00b03277\" "
                             "instanceId=\"d1d1d1d1-0000-0000-0000-000000000003\" "
                             "name=\"Never\" instanceName=\"Hidden\"/>\n"
                             "</writers>\n";

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

class VssObjectCommandTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    const fs::path machine = root_ / "machine";
    for (const char* dir : {"C/data/dfs1/sub", "C/data/dfs2", "vss"})
      fs::create_directories(machine / dir);
    std::ofstream(machine / "C" / "data" / "dfs1" / "a.txt") << "first component";
    std::ofstream(machine / "C" / "data" / "dfs1" / "sub" / "b.txt") << "below it";
    std::ofstream(machine / "C" / "data" / "dfs2" / "other.txt") << "second component";
    std::ofstream(machine / "vss" / "writers.xml") << kWriters;
    store_ = (root_ / "store").string();
  }

  struct Run {
    int code;
    std::string output;
  };
  Run Peer(const std::vector<std::string>& args) {
    HostProcess peer(peer_, args, Machine());
    const int code = peer.WaitForExit(kRunMs);
    return {code, peer.output()};
  }
  std::string Calls() const { return Read(root_ / "machine" / "vss" / "calls"); }

  std::string StoredXml(const std::string& scanPath) { return StoredObjectXml(store_, scanPath); }
  // An XPath number of the XML text (xmllint).
  std::string XPath(const std::string& xml, const std::string& expression) {
    const fs::path file = root_ / "object.xml";
    std::ofstream(file, std::ios::trunc) << xml;
    std::string out =
        RunShell("xmllint --xpath '" + expression + "' '" + file.string() + "' 2>&1").out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string store_;
};

TEST_F(VssObjectCommandTest, WriterObjectsAreListedBackedUpAndRestoredByTheirScanPaths) {
  HostProcess host = StartAgent("INIT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");

  // The system-state container lists one child per writer of its rows,
  // by its record's name; the flagged row gives none.
  const Run state = Peer({"scan", target_, "System State"});
  ASSERT_EQ(state.code, 0) << state.output;
  EXPECT_NE(state.output.find("ktspeer: Registry class 1815"), std::string::npos) << state.output;
  EXPECT_NE(state.output.find("ktspeer: Distributed File System Replication class 1814"),
            std::string::npos)
      << state.output;
  EXPECT_EQ(state.output.find("Hidden"), std::string::npos) << state.output;
  const Run dfs = Peer({"scan", target_, "System State/Distributed File System Replication"});
  ASSERT_EQ(dfs.code, 0) << dfs.output;
  EXPECT_NE(dfs.output.find(std::string("ktspeer: ") + kChild + " class 1815"), std::string::npos)
      << dfs.output;
  EXPECT_EQ(dfs.output.find("Path\\Two"), std::string::npos) << "not the share" << dfs.output;

  // One component's object: it and its containers, its component added
  // once and reported good at its close; its files only.
  fs::remove(root_ / "machine" / "vss" / "calls");
  const Run backup = Peer({"backup", target_, kComponent, "--store", store_});
  ASSERT_EQ(backup.code, 0) << backup.output << TraceText("app");
  EXPECT_EQ(Count(backup.output, "ktspeer: backup job selects "), 1u) << backup.output;
  EXPECT_EQ(Count(backup.output, "ktspeer: backup job backs up "), 3u) << backup.output;
  EXPECT_NE(backup.output.find("C:\\data\\dfs1\\a.txt"), std::string::npos) << backup.output;
  EXPECT_NE(backup.output.find("C:\\data\\dfs1\\sub\\b.txt"), std::string::npos) << backup.output;
  EXPECT_EQ(backup.output.find("C:\\data\\dfs2\\other.txt"), std::string::npos) << backup.output;
  const std::string backupCalls = Calls();
  EXPECT_EQ(Lines(backupCalls, "IVssBackupComponents::AddComponent "),
            std::vector<std::string>{std::string("IVssBackupComponents::AddComponent ") +
                                     kDfsInstance + " " + kDfs + " 2 L1 c1"})
      << backupCalls;
  EXPECT_EQ(Lines(backupCalls, "IVssBackupComponents::SetBackupSucceeded "),
            std::vector<std::string>{std::string("IVssBackupComponents::SetBackupSucceeded ") +
                                     kDfsInstance + " " + kDfs + " 2 L1 c1 1"})
      << backupCalls;
  // Each object XML holds the backup's document; the container also names
  // its children's components.
  const std::string objectXml = StoredXml(kComponent);
  EXPECT_EQ(XPath(objectXml,
                  "count(/Object/BackupComponentsDocument/BACKUP_COMPONENTS/WRITER_COMPONENTS/"
                  "COMPONENT[@componentName=\"c1\"])"),
            "1")
      << objectXml;
  const std::string containerXml = StoredXml("System State/Distributed File System Replication");
  EXPECT_EQ(XPath(containerXml, "count(/Object/BackupComponentsDocument/BACKUP_COMPONENTS)"), "1")
      << containerXml;
  EXPECT_EQ(
      XPath(containerXml, "string(/Object/componentNames/component[@name=\"c1\"]/@displayName)"),
      kChild)
      << containerXml;

  // A crafted file of the component's object outside its folders.
  {
    PeerStore store(store_);
    for (const std::string& held : store.Objects()) {
      if (held.find(kChild) == std::string::npos) continue;
      PeerStoreObject object;
      std::string error;
      ASSERT_TRUE(store.Load(held, &object, &error)) << error;
      PeerStoreFile copy = object.files.at("C:\\data\\dfs1\\a.txt");
      // The metadata header names the file's path in UTF-16.
      PeerStoreStream& metadata = copy.streams.front();
      std::string header, part;
      for (const PeerStorePart& piece : metadata.parts) {
        ASSERT_TRUE(store.ReadContent(piece.hash, &part));
        header += part;
      }
      std::string from, to;
      for (char c : std::string("C:\\data\\dfs1\\a.txt")) from += std::string{c, '\0'};
      // Beside the component's folder, and first in the store's order.
      for (char c : std::string("C:\\data\\dfs0\\f.txt")) to += std::string{c, '\0'};
      const size_t at = header.find(from);
      ASSERT_NE(at, std::string::npos);
      header.replace(at, from.size(), to);
      metadata.hash = StreamHash(header);
      ASSERT_TRUE(store.PutContent(metadata.hash, header.data(), header.size()));
      metadata.parts = {{0, static_cast<uint32_t>(header.size()), metadata.hash}};
      copy.databaseId = object.nextDatabaseId++;
      object.files["C:\\data\\dfs0\\f.txt"] = copy;
      ASSERT_TRUE(store.Save(object, &error)) << error;
    }
  }

  // The restore: the containers first, each through the writers' steps.
  // The crafted file, the object's first, is a file error and lands
  // nowhere; the files after it land.
  fs::remove(root_ / "machine" / "C" / "data" / "dfs1" / "a.txt");
  fs::remove(root_ / "machine" / "vss" / "calls");
  const Run restore = Peer({"restore", target_, kComponent, "--store", store_});
  EXPECT_EQ(restore.code, 0) << restore.output << TraceText("app");
  EXPECT_EQ(Read(root_ / "machine" / "C" / "data" / "dfs1" / "a.txt"), "first component");
  EXPECT_EQ(Read(root_ / "machine" / "C" / "data" / "dfs1" / "sub" / "b.txt"), "below it");
  EXPECT_FALSE(fs::exists(root_ / "machine" / "C" / "data" / "dfs0")) << restore.output;
  EXPECT_NE(TraceText("app").find("Refusing to restore C:\\data\\dfs0\\f.txt: a path outside the "
                                  "restore's target"),
            std::string::npos);
  EXPECT_EQ(Count(restore.output, "ktspeer: file error "), 1u) << restore.output;
  EXPECT_NE(restore.output.find("ktspeer: file error 36 ("), std::string::npos) << restore.output;
  EXPECT_NE(restore.output.find("ktspeer: close flags 2"), std::string::npos)
      << "the writer needs a reboot" << restore.output;
  const std::string restoreCalls = Calls();
  const std::vector<std::string> initialized =
      Lines(restoreCalls, "IVssBackupComponents::InitializeForRestore ");
  ASSERT_EQ(initialized.size(), 2u) << restoreCalls;
  for (const std::string& line : initialized)
    EXPECT_NE(line.find("componentName=\"c1\""), std::string::npos) << line;
  EXPECT_EQ(
      Lines(restoreCalls, "IVssBackupComponentsEx::SetSelectedForRestoreEx "),
      std::vector<std::string>{std::string("IVssBackupComponentsEx::SetSelectedForRestoreEx ") +
                               kDfs + " 2 L1 c1 1 " + kDfsInstance})
      << restoreCalls;
  EXPECT_EQ(Lines(restoreCalls, "IVssBackupComponents::PreRestore").size(), 2u) << restoreCalls;
  EXPECT_EQ(Lines(restoreCalls, "IVssBackupComponents::PostRestore").size(), 2u) << restoreCalls;
  // The component's container: its restore opened, the component selected,
  // then its pre-restore step; the post-restore steps at the job's end.
  const size_t select = restoreCalls.find("SetSelectedForRestoreEx");
  EXPECT_LT(restoreCalls.rfind("IVssBackupComponents::InitializeForRestore"), select);
  EXPECT_LT(select, restoreCalls.rfind("IVssBackupComponents::PreRestore"));
  EXPECT_LT(restoreCalls.rfind("IVssBackupComponents::PreRestore"),
            restoreCalls.find("IVssBackupComponents::PostRestore"));
  StopAgent(host);

  // The restore is recorded in the SYSTEM hive.
  const fs::path system = root_ / "machine" / "C" / "Windows" / "System32" / "config" / "SYSTEM";
  const Shell id = RunShell("hivexget '" + system.string() +
                            "' '\\ControlSet001\\Control\\BackupRestore\\SystemStateRestore' "
                            "LastRestoreId 2>&1");
  EXPECT_EQ(id.out.size(), 37u) << id.out;
}

}  // namespace
