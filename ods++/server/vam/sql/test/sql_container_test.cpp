// The SQL Server objects in process, over the machine of scripts/app-machine
// DIR sql: component names, the instance map of both registry views, the
// instance containers the writer's components make, the saved document's
// pruning and redirection at restore, the master check, the previous
// backup stamp of a differential backup and the database context's dump.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/sql/sql_component_name.h"
#include "ods++/server/vam/sql/test/sql_machine_suite.h"
#include "ods++/server/vam/sql/y_sql_container.h"
#include "ods++/server/vam/sql/y_sql_container_context.h"
#include "ods++/server/vam/sql/y_sql_container_instance.h"
#include "ods++/server/vam/sql/y_sql_object.h"
#include "ods++/server/vam/sql/y_sql_object_context.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/service_table.h"
#include "platform/vss_requester.h"
#include "sup++/core/y_error.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/win/y_registry.h"
#include "sup/core/global_data.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"

namespace {

namespace fs = std::filesystem;

// Both prefixes end in a backslash because the tests append an instance id or "Instance
// Names\\SQL" directly to them.
const char kNative[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\";
const char kWow64[] = "SOFTWARE\\Wow6432Node\\Microsoft\\Microsoft SQL Server\\";
// Written in lower case, the form in which the recorded VSS calls are compared; one saved document
// below spells the same id in capitals.
const char kSqlWriter[] = "a65faa63-5ea8-4ebc-9dbd-a0c4db26912a";

// A file that cannot be opened yields an empty string, not a failure. The stamp test relies on
// that: it removes the call log first, and a step that records no call may leave no file behind.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names come in the order of the visit, so comparing them with a vector checks the order of
// the children as well as their presence.
std::vector<std::string> ChildNames(IContainer& container) {
  std::vector<std::string> names;
  container.ForEachObject(
      [&](std::shared_ptr<YObject> child) { names.push_back(child->GetDisplayName().c_str()); },
      false);
  return names;
}

// Looks objects up by name under sql_, makes their contexts through plain_ and hands those to a
// job that the test owns. The jobs live on the stack and the contexts point back at them, so a
// test that stores a context takes it out again with RemoveObjectContext before the job goes out
// of scope.
class SqlContainerTest : public SqlMachineSuite {
 protected:
  // Gives null when no child has the name or the child is of another type, so a caller that
  // dereferences the result needs an instance that already has a container.
  std::shared_ptr<YSqlContainerInstance> Instance(const char* name) {
    return std::dynamic_pointer_cast<YSqlContainerInstance>(sql_->FindObject(TQ::YString(name)));
  }
  // The instance is dereferenced unchecked and must exist; a missing database comes back as null.
  std::shared_ptr<YSqlObject> Database(const char* instance, const char* name) {
    return std::dynamic_pointer_cast<YSqlObject>(Instance(instance)->FindObject(TQ::YString(name)));
  }
  // Made in a backup job without a task, which needs no selection and
  // reads nothing of the catalog, then moved into the job.
  template <typename T = YObjectContext>
  std::shared_ptr<T> ContextOf(const std::shared_ptr<YObject>& object, YJobContextBase* job) {
    // The cast gives null when the object makes a context of another type than T, and the next
    // line would then dereference it. T therefore has to match the object: YSqlContainerContext
    // goes with sql_.
    auto context = std::dynamic_pointer_cast<T>(object->CreateObjectContext(&plain_));
    // Until here the context belongs to plain_. Without this the object's later steps would see
    // the level and selection of the plain job instead of those of the job under test.
    context->m_jobContext = job;
    job->StoreObjectContext(context);
    return context;
  }
  // A container context of the job with both views' instances.
  std::shared_ptr<YSqlContainerContext> ContainerContext(YJobContextBase* job) {
    // A context made without a task starts with an empty instance map, and GetInstancePath raises
    // 36 on an empty map. Both fills therefore come before the context is used; they add to the
    // same map.
    auto context = ContextOf<YSqlContainerContext>(sql_, job);
    sql_->FillServerInstanceMap(kNative, context);
    sql_->FillServerInstanceMap(kWow64, context);
    return context;
  }
  // Takes the instance id, such as "MSSQL11.INST1", not the instance name, and writes to the
  // native view alone.
  static void SetVersion(const std::string& id, const char* version) {
    TQ::YRegistry key;
    key.Open(HKEY_LOCAL_MACHINE, TQ::YString((kNative + id + "\\Setup").c_str()), 0,
             platform::KEY_ALL_ACCESS);
    key.SetValueString("Version", TQ::YString(version));
  }
  static std::string VssCalls() { return ReadText(LibraryMachine::root() / "vss" / "calls"); }

  // The task-less backup job in which contexts are first made. It is a member so that it outlasts
  // each test body.
  YJobContextBase plain_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
};

// The number of components decides the form. Two mean server and database with the default
// instance; with three or more the second is the instance, and everything after it is the
// database, as in "db\\part". Doubled and trailing backslashes add no component, and formatting
// back drops them together with the default instance name.
TEST_F(SqlContainerTest, ComponentPathsParseAndFormatBack) {
  const struct {
    const char* path;
    const char* server;
    const char* instance;  // null: the default-instance name
    const char* database;
    const char* formatted;
  } cases[] = {
      {"SRV\\db", "SRV", nullptr, "db", "SRV\\db"},
      {"\\\\SRV\\\\INST\\db\\", "SRV", "INST", "db", "SRV\\INST\\db"},
      {"SRV\\INST\\db", "SRV", "INST", "db", "SRV\\INST\\db"},
      {"SRV\\INST\\db\\part", "SRV", "INST", "db\\part", "SRV\\INST\\db\\part"},
  };
  for (const auto& row : cases) {
    const YSqlComponentName name = YSqlUtil::ParseComponentName(TQ::YString(row.path));
    const TQ::YString instance =
        row.instance ? TQ::YString(row.instance) : SqlDefaultInstanceName();
    EXPECT_EQ(name.server, row.server) << row.path;
    EXPECT_EQ(name.instance, instance) << row.path;
    EXPECT_EQ(name.database, row.database) << row.path;
    EXPECT_EQ(name.ToString(), row.formatted) << row.path;
  }
  EXPECT_EQ(SqlDefaultInstanceName(), "MSSQLSERVER");
  EXPECT_EQ(SqlNamedInstanceServicePrefix(), "MSSQL$");
  // One component and none at all fail alike with 36, and the message carries the path as it was
  // given.
  for (const char* path : {"SRV", ""}) {
    std::string info;
    EXPECT_EQ(CodeOf([&] { YSqlUtil::ParseComponentName(TQ::YString(path)); }, &info), 36u);
    EXPECT_NE(info.find(std::string(path) + " parsed to less than two components."),
              std::string::npos)
        << info;
  }
  // Only the exact default-instance name drops out of the path.
  YSqlComponentName other;
  other.server = "SRV";
  other.instance = "mssqlserver";
  other.database = "db";
  EXPECT_EQ(other.ToString(), "SRV\\mssqlserver\\db");
}

// Starts from a context with an empty map, then checks the filled map, the lookup by instance name
// and the spelling of the default instance.
TEST_F(SqlContainerTest, TheMapHoldsBothViewsInstancesByServer) {
  YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_RESTORE);
  // Without a task nothing is read.
  auto plain = std::dynamic_pointer_cast<YSqlContainerContext>(sql_->CreateObjectContext(&plain_));
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->serverInstanceMap.empty());
  std::string info;
  EXPECT_EQ(CodeOf([&] { plain->GetInstancePath("inst2"); }, &info), 36u);
  EXPECT_NE(info.find("Failed to find any sql instances installed"), std::string::npos) << info;

  TraceCapture trace({SQL});
  auto context = ContainerContext(&job);
  // OLD is in the map although the next test shows that it gets no container under the default
  // minimum version: filling the map does not filter by version. INST1 is listed under VS1 and not
  // under the machine's own name, KTHOST.
  const YSqlContainerContext::ServerInstanceMap expected = {
      {"KTHOST", {"INST2", "MSSQLSERVER", "OLD"}}, {"VS1", {"INST1"}}};
  EXPECT_EQ(context->serverInstanceMap, expected);
  EXPECT_TRUE(trace.Contains("Server name: VS1 Instance Name: INST1"));
  // The lookup ignores case but answers in the registry's spelling, so "inst2" gives
  // "KTHOST\\INST2". An instance that is not found keeps the caller's spelling, as "A\\inst2" does
  // further down.
  EXPECT_EQ(context->GetInstancePath("inst2"), "KTHOST\\INST2");
  EXPECT_EQ(context->GetInstancePath("Inst1"), "VS1\\INST1");
  // An instance not installed goes to the first server.
  EXPECT_EQ(context->GetInstancePath("NEW"), "KTHOST\\NEW");
  // Built directly and never stored in the job, so it needs no removal. Its one server is the
  // answer for an instance that the map does not hold.
  YSqlContainerContext single(sql_, &job);
  single.serverInstanceMap["A"].insert("inst1");
  EXPECT_EQ(single.GetInstancePath("inst2"), "A\\inst2");

  // The registry's own default name only when spelt exactly so.
  TQ::YRegistry names;
  names.Open(HKEY_LOCAL_MACHINE, TQ::YString(kNative) + "Instance Names\\SQL", 0,
             platform::KEY_ALL_ACCESS);
  // The value is replaced by one with the same data under a lower-case name, so the spelling of
  // the name is what differs when the map is filled next.
  names.DeleteValue("MSSQLSERVER");
  names.SetValueString("mssqlserver", "MSSQL11.MSSQLSERVER");
  YSqlContainerContext lower(sql_, &job);
  // The context lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // default one would delete a local variable.
  sql_->FillServerInstanceMap(
      kNative, std::shared_ptr<YSqlContainerContext>(&lower, [](YSqlContainerContext*) {}));
  // The native view alone was read into this map, so INST2, which is registered in the 32-bit
  // view, is absent. The renamed default instance stays in lower case.
  EXPECT_EQ(lower.serverInstanceMap["KTHOST"], (std::set<TQ::YString>{"OLD", "mssqlserver"}));
  job.RemoveObjectContext(sql_);
}

TEST_F(SqlContainerTest, InstancesOfTheMinimumVersionGetContainersWithTheirDatabases) {
  // OLD is missing because its version lies below the default minimum. It appears once the
  // configuration lowers the minimum to 10 and the objects are instantiated again.
  EXPECT_EQ(ChildNames(*sql_), (std::vector<std::string>{"INST1", "INST2", "MSSQLSERVER"}));
  EXPECT_EQ(ChildNames(*Instance("MSSQLSERVER")), (std::vector<std::string>{"master", "db1"}));
  EXPECT_EQ(ChildNames(*Instance("INST1")), (std::vector<std::string>{"db2"}));
  EXPECT_EQ(ChildNames(*Instance("INST2")), (std::vector<std::string>{"db3"}));
  // A database's component is bound to the database itself; the instance container above it does
  // not claim it.
  EXPECT_FALSE(
      Instance("INST1")->IsBoundComponent(Database("INST1", "db2")->GetBoundComponents().front()));

  // The old instance is tried again at each refresh and comes with a lower minimum.
  WriteConfiguration("[configuration]\nVssSqlVersion=10\n");
  sql_->InstantiateObjects();
  EXPECT_EQ(ChildNames(*sql_), (std::vector<std::string>{"INST1", "INST2", "MSSQLSERVER", "OLD"}));
  EXPECT_EQ(ChildNames(*Instance("OLD")), (std::vector<std::string>{"dbold"}));

  // A version without a dot is read in neither view.
  SetVersion("MSSQL11.INST1", "11");
  TraceCapture trace({SQL});
  // The record is copied before it is renamed; changing the shared one would also rename the
  // container the fixture holds. The new name lets a second container stand beside the first under
  // the same root.
  auto record = std::make_shared<YObjectInfo>(*sql_->GetObjectInfo());
  record->m_displayName = "SQL Again";
  auto again = std::dynamic_pointer_cast<YSqlContainer>(scope_->factory().InstantiateObject(
      scope_->manager().GetRootContainer(), record, "SQL Again"));
  {
    // The tree lock covers just the insertion, and the closing brace releases it before the
    // children are looked at.
    TQ::YMutex::YLock lock = scope_->manager().GetTreeLock().Lock();
    scope_->manager().GetRootContainer()->AddObject(again);
  }
  // INST1 has dropped out because its version "11" has no dot, while OLD stays because the lowered
  // minimum is still configured. One unreadable version does not keep the other instances from
  // getting containers.
  EXPECT_EQ(ChildNames(*again), (std::vector<std::string>{"INST2", "MSSQLSERVER", "OLD"}));
  EXPECT_TRUE(trace.Contains("Trying native key for SQL..."));
  EXPECT_TRUE(trace.Contains("Failed. Trying 32-bit key for SQL..."));
  EXPECT_TRUE(trace.Contains("Error determining sql version "));
  // INST2 is only in the 32-bit view.
  auto inst2 =
      std::dynamic_pointer_cast<YSqlContainerInstance>(again->FindObject(TQ::YString("INST2")));
  EXPECT_EQ(inst2->GetVersion(), 11u);
  // This access mask names no registry view, so the read goes to the native one, where INST2 has
  // no key, and raises. GetVersion above succeeds because it tries the 32-bit view after the
  // native one fails.
  EXPECT_NE(CodeOf([&] { inst2->GetVersionInternal(platform::KEY_ALL_ACCESS); }), 0u);
}

TEST_F(SqlContainerTest, ARestoreKeepsTheSelectedInstancesComponentsAndPointsThemHere) {
  // Another writer's entry stands first, so the SQL entry has to be found by its id and not by its
  // position. The four components cover the default instance, two named instances and GONE, which
  // is not installed here.
  const std::string saved =
      std::string(
          "<Object><BackupComponentsDocument><BACKUP_COMPONENTS>"
          "<WRITER_COMPONENTS writerId=\"76fe1ac4-15f7-4bcd-987e-8e1acb462fb7\"/>"
          "<WRITER_COMPONENTS writerId=\"") +
      kSqlWriter +
      "\"><COMPONENT logicalPath=\"OLDHOST\" componentName=\"db1\"/>"
      "<COMPONENT logicalPath=\"OLDHOST\\INST1\" componentName=\"db2\"/>"
      "<COMPONENT logicalPath=\"OLDHOST\\INST2\" componentName=\"db3\"/>"
      "<COMPONENT logicalPath=\"OLDHOST\\GONE\" componentName=\"db4\"/>"
      "</WRITER_COMPONENTS></BACKUP_COMPONENTS></BackupComponentsDocument></Object>";
  // Lists the components of the second writer entry as "logicalPath|componentName" in document
  // order. The chain checks no step for null, so it fits only documents that still hold both
  // writer entries.
  const auto paths = [](const std::shared_ptr<YSqlContainerContext>& context) {
    std::vector<std::string> out;
    const TiXmlElement* writer = context->m_objectXml.RootElement()
                                     ->FirstChildElement("BackupComponentsDocument")
                                     ->FirstChildElement("BACKUP_COMPONENTS")
                                     ->FirstChildElement("WRITER_COMPONENTS")
                                     ->NextSiblingElement("WRITER_COMPONENTS");
    for (const TiXmlElement* c = writer->FirstChildElement("COMPONENT"); c;
         c = c->NextSiblingElement("COMPONENT"))
      out.push_back(std::string(c->Attribute("logicalPath")) + "|" + c->Attribute("componentName"));
    return out;
  };

  // Databases alone selected: every component stays, each pointed here.
  {
    YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_RESTORE);
    job.AddSelectedObject(Database("INST1", "db2"));
    auto context = ContainerContext(&job);
    context->SetObjectXml(TQ::YString(saved.c_str()));
    TraceCapture trace({SQL});
    sql_->LoadObjectXml(context);
    // The default instance is written as the server alone, and INST1 moves to its own server VS1.
    // GONE keeps its saved path: a component is redirected only when its instance is installed,
    // although GetInstancePath would name a server for it.
    EXPECT_EQ(paths(context), (std::vector<std::string>{"KTHOST|db1", "VS1\\INST1|db2",
                                                        "KTHOST\\INST2|db3", "OLDHOST\\GONE|db4"}));
    EXPECT_TRUE(
        trace.Contains("Renaming vss component: MSSQLSERVER to KTHOST for default instance."));
    EXPECT_TRUE(
        trace.Contains("Renaming vss component: INST2 to KTHOST\\INST2 for named instance."));
    job.RemoveObjectContext(sql_);
  }
  // INST1's container selected, its components restored into the default
  // instance named in other letters; the others go.
  {
    YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_RESTORE);
    // Selecting an instance container, unlike selecting a database, turns on the pruning: the
    // components of the other three instances are removed from the document.
    job.AddSelectedObject(Instance("INST1"));
    auto context = ContainerContext(&job);
    context->SetObjectXml(TQ::YString(saved.c_str()));
    context->LoadOptionsXml(
        "<Options><Option Type=\"SqlRestore\" instanceName=\"mssqlserver\"/></Options>");
    TraceCapture trace({SQL});
    sql_->LoadObjectXml(context);
    // The target was given as "mssqlserver", yet the path is "KTHOST" without an instance part, so
    // the option's name is matched to the default instance regardless of case.
    EXPECT_EQ(paths(context), (std::vector<std::string>{"KTHOST|db2"}));
    EXPECT_TRUE(
        trace.Contains("Removing OLDHOST\\INST2 from backup components doc because it is not "
                       "selected for restore"));
    job.RemoveObjectContext(sql_);
  }
  // Without the SQL writer's entry: 12014; a backup job reads nothing.
  YJobContextBase restore(nullptr, YJobContextBase::INIT_LEVEL_RESTORE);
  auto context = ContainerContext(&restore);
  // Cuts the document just before the SQL writer's entry and closes the elements still open, which
  // leaves well-formed XML holding the other writer alone.
  const std::string other = saved.substr(0, saved.find("<WRITER_COMPONENTS writerId=\"a65")) +
                            "</BACKUP_COMPONENTS></BackupComponentsDocument></Object>";
  context->SetObjectXml(TQ::YString(other.c_str()));
  std::string info;
  EXPECT_EQ(CodeOf([&] { sql_->LoadObjectXml(context); }, &info), 12014u);
  EXPECT_NE(info.find("Error finding components for SQL Writer"), std::string::npos) << info;
  // A document without any writer list ends in the same status as one that lacks the SQL entry.
  context->SetObjectXml("<Object/>");
  EXPECT_EQ(CodeOf([&] { sql_->LoadObjectXml(context); }), 12014u);
  restore.RemoveObjectContext(sql_);

  YJobContextBase backup(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto kept = ContainerContext(&backup);
  kept->SetObjectXml(TQ::YString(saved.c_str()));
  EXPECT_EQ(CodeOf([&] { sql_->LoadObjectXml(kept); }), 0u);
  // The first component still carries the old host, so a backup job leaves the document as it was
  // loaded.
  EXPECT_EQ(paths(kept)[0], "OLDHOST|db1");
  backup.RemoveObjectContext(sql_);
}

// Runs RestoreBegin of an instance against different selections and service states. The refusal,
// 3171, needs both a selected database named exactly "master" and a service that counts as
// running.
TEST_F(SqlContainerTest, MasterIsRefusedWhileItsInstanceServiceRuns) {
  auto instance = Instance("MSSQLSERVER");
  // Each call uses a job of its own, so selections do not pile up from one case to the next. The
  // instance's context is removed before that job ends, and the result is the status raised, or 0.
  const auto restoreBegin = [&](const std::shared_ptr<YObject>& selected) {
    YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_RESTORE);
    job.AddSelectedObject(instance);
    job.AddSelectedObject(selected);
    ContextOf(instance, &job);
    const uint32_t code = CodeOf([&] { instance->RestoreBegin(job.GetObjectContext(instance)); });
    job.RemoveObjectContext(instance);
    return code;
  };
  const auto master = Database("MSSQLSERVER", "master");
  // SERVICE_RUNNING alone refuses the restore. A service that is paused, or still starting, lets
  // it through.
  const struct {
    uint32_t state;
    uint32_t code;
  } cases[] = {{platform::SERVICE_RUNNING, 3171},
               {platform::SERVICE_STOPPED, 0},
               {platform::SERVICE_PAUSED, 0},
               {platform::SERVICE_START_PENDING, 0},
               {platform::SERVICE_PAUSE_PENDING, 0}};
  for (const auto& row : cases) {
    ASSERT_EQ(platform::SetServiceState("MSSQLSERVER", row.state), 0u);
    EXPECT_EQ(restoreBegin(master), row.code) << row.state;
  }
  // The machine script sets a state as the seam does.
  const auto script = [](const std::string& words) {
    return RunShell(std::string(KT_SOURCE_DIR) + "/scripts/app-machine '" +
                    LibraryMachine::root().string() + "' service " + words + " 2>&1");
  };
  // In the Windows service states 7 is paused and 4 is running, so these two calls repeat the
  // first and third rows through the script. The service name is given once in lower case, which
  // the script accepts.
  ASSERT_EQ(script("mssqlserver 7").code, 0);
  EXPECT_EQ(restoreBegin(master), 0u);
  ASSERT_EQ(script("MSSQLSERVER 4").code, 0);
  EXPECT_EQ(restoreBegin(master), 3171u);
  EXPECT_NE(script("NOSUCH 1").code, 0);
  EXPECT_EQ(restoreBegin(Database("MSSQLSERVER", "db1")), 0u);
  // A database named Master in other letters is no master.
  auto record = std::make_shared<YObjectInfo>(*instance->GetObjectInfo()->m_children.front());
  auto upper = scope_->factory().InstantiateObject(instance, record, "Master");
  EXPECT_EQ(restoreBegin(upper), 0u);

  // A named instance asks for its own service; a service that is not
  // there counts as running.
  auto inst2 = Instance("INST2");
  // The service name is the prefix "MSSQL$" followed by the instance name; stopping that service
  // leaves the default instance's service alone.
  ASSERT_EQ(platform::SetServiceState("MSSQL$INST2", platform::SERVICE_STOPPED), 0u);
  EXPECT_FALSE(inst2->IsServiceRunning());
  // Truncating the table removes all services at once, MSSQLSERVER included, so both checks below
  // meet a service that is not there.
  std::ofstream(LibraryMachine::root() / "services", std::ios::trunc) << "";
  EXPECT_TRUE(inst2->IsServiceRunning());
  EXPECT_EQ(restoreBegin(master), 3171u);
}

TEST_F(SqlContainerTest, ADifferentialBackupHandsTheWriterTheSavedStamp) {
  auto db1 = Database("MSSQLSERVER", "db1");
  // Wraps component elements in the SQL writer's entry. The id is in capitals here while
  // kSqlWriter is in lower case, so the rows that find a stamp also show that the ids match
  // regardless of case.
  const auto document = [](const std::string& component) {
    return std::string(
               "<Object><BackupComponentsDocument><BACKUP_COMPONENTS>"
               "<WRITER_COMPONENTS writerId=\"A65FAA63-5EA8-4EBC-9DBD-A0C4DB26912A\">") +
           component +
           "</WRITER_COMPONENTS></BACKUP_COMPONENTS></BackupComponentsDocument></Object>";
  };
  // A non-empty backupStamp is taken first, then previousBackupStamp; a matching component with
  // neither raises 12022. The component is matched by name with case, so "DB1" is simply not
  // found, which is no error and sets nothing. A document without components behaves the same way,
  // but an empty text fails with 36.
  const struct {
    std::string xml;
    uint32_t code;
    const char* stamp;  // null: no SetPreviousBackupStamp
  } cases[] = {
      {document("<COMPONENT logicalPath=\"KTHOST\" componentName=\"db1\" backupStamp=\"full-1\"/>"),
       0, "full-1"},
      {document("<COMPONENT logicalPath=\"KTHOST\" componentName=\"db1\" backupStamp=\"\" "
                "previousBackupStamp=\"older\"/>"),
       0, "older"},
      // The first of two databases of that name gives the stamp.
      {document("<COMPONENT componentName=\"db1\" previousBackupStamp=\"first\"/>"
                "<COMPONENT componentName=\"db1\" backupStamp=\"second\"/>"),
       0, "first"},
      {document("<COMPONENT logicalPath=\"KTHOST\" componentName=\"db1\" backupStamp=\"\"/>"),
       12022, nullptr},
      {document("<COMPONENT componentName=\"DB1\" backupStamp=\"x\"/>"), 0, nullptr},
      {"<Object/>", 0, nullptr},
      {"", 36, nullptr},
  };
  for (const auto& row : cases) {
    YJobContext job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
    job.VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_DIFFERENTIAL);
    // The contexts of the container and the instance go into the job before that of db1, and the
    // loop at the end of the row takes all three out again in the opposite order.
    ContainerContext(&job);
    ContextOf(Instance("MSSQLSERVER"), &job);
    auto context = ContextOf(db1, &job);
    context->SetObjectXml(TQ::YString(row.xml.c_str()));
    // The log is removed so that a stamp set by an earlier row cannot satisfy this one.
    fs::remove(LibraryMachine::root() / "vss" / "calls");
    TraceCapture trace({SQL});
    EXPECT_EQ(CodeOf([&] { db1->BackupBegin(context); }), row.code) << row.xml;
    const std::string calls = VssCalls();
    const std::string set = std::string("IVssBackupComponents::SetPreviousBackupStamp ") +
                            kSqlWriter + " 1 KTHOST db1 ";
    // The search includes the line end after the stamp, so a longer stamp that merely begins with
    // the expected one does not pass.
    if (row.stamp) {
      EXPECT_NE(calls.find(set + row.stamp + "\n"), std::string::npos) << row.xml << calls;
      EXPECT_TRUE(trace.Contains("Setting differential time stamp for db1")) << row.xml;
    } else {
      EXPECT_EQ(calls.find("SetPreviousBackupStamp"), std::string::npos) << row.xml << calls;
    }
    // A differential backup reports no removed file.
    EXPECT_FALSE(db1->ReportRemovedFile(context, YVamDatabase::YFileRecord(),
                                        IVamDatabase::FileNotSelected));
    for (auto object : std::vector<std::shared_ptr<YObject>>{db1, Instance("MSSQLSERVER"), sql_})
      job.RemoveObjectContext(object);
  }

  // A full backup sets no stamp whatever the document holds.
  YJobContext full(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  full.VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_FULL);
  auto context = ContextOf(db1, &full);
  // The first row's document would give "full-1" in a differential backup, so the missing call
  // comes from the full mode and not from a lack of data.
  context->SetObjectXml(TQ::YString(cases[0].xml.c_str()));
  fs::remove(LibraryMachine::root() / "vss" / "calls");
  EXPECT_EQ(CodeOf([&] { db1->BackupBegin(context); }), 0u);
  EXPECT_EQ(VssCalls().find("SetPreviousBackupStamp"), std::string::npos);
  // Components are added only through a database's own context.
  auto other = std::make_shared<YVssObjectContext>(db1, &full);
  std::string info;
  EXPECT_EQ(CodeOf([&] { db1->AddComponent(other, db1->GetBoundComponents().front()); }, &info),
            36u);
  EXPECT_NE(info.find("SqlObject::AddComponent, failed to cast to sql object context"),
            std::string::npos);
  full.RemoveObjectContext(db1);
}

TEST_F(SqlContainerTest, TheObjectXmlListsTheSelectedDatabasesFileGroups) {
  // Fills the object XML for one selection and returns the status. xml receives the Components
  // element, or the error summary when the call fails, so a caller reads the same string in either
  // case.
  const auto populate = [&](const std::vector<std::shared_ptr<YObject>>& selected,
                            std::string* xml) {
    YJobContext job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
    job.VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_FULL);
    for (const auto& object : selected) job.AddSelectedObject(object);
    auto context = ContainerContext(&job);
    context->SetObjectXml("<Object/>");
    std::string info;
    const uint32_t code = CodeOf([&] { sql_->PopulateObjectXml(context); }, &info);
    TiXmlPrinter printer;
    // With no indent and no line break the printed element can be compared with a literal.
    printer.SetIndent("");
    printer.SetLineBreak("");
    if (const TiXmlElement* root = context->m_objectXml.RootElement())
      if (const TiXmlElement* components = root->FirstChildElement("Components"))
        components->Accept(&printer);
    *xml = code ? info : printer.CStr();
    job.RemoveObjectContext(sql_);
    return code;
  };
  std::string xml;
  // The selection names db3 before db1, yet db1 is expected first. INST1 is selected as a
  // container, and its database db2 does not appear: selected databases get a Component, a
  // selected instance does not.
  ASSERT_EQ(
      populate({Database("INST2", "db3"), Instance("INST1"), Database("MSSQLSERVER", "db1")}, &xml),
      0u)
      << xml;
  // In the writer's order of its file groups, each file as listed.
  EXPECT_EQ(xml,
            "<Components><Component name=\"KTHOST\\db1\">"
            "<FileElement path=\"F:\\SQL\" fileSpec=\"db1.mdf\" />"
            "<FileElement path=\"F:\\SQL\" fileSpec=\"db1_log.ldf\" /></Component>"
            "<Component name=\"KTHOST\\INST2\\db3\">"
            "<FileElement path=\"F:\\SQL\" fileSpec=\"db3.mdf\" />"
            "<FileElement path=\"F:\\SQL\" fileSpec=\"db3_log.ldf\" /></Component></Components>");
  // With no database selected the Components element is still written, empty.
  ASSERT_EQ(populate({Instance("INST1")}, &xml), 0u) << xml;
  EXPECT_EQ(xml, "<Components />");

  // A writer that reports no component has no file group to list.
  const fs::path writers = LibraryMachine::root() / "vss" / "writers.xml";
  std::string text = ReadText(writers);
  // Cuts the writer description at its first component and closes the two elements that are still
  // open.
  text = text.substr(0, text.find("  <component")) + " </writer>\n</writers>\n";
  std::ofstream(writers, std::ios::trunc) << text;
  // The machine has already loaded the description, so the edited file takes effect only after a
  // reload.
  platform::ReloadVssFixture();
  EXPECT_EQ(populate({Database("MSSQLSERVER", "db1")}, &xml), 36u);
  EXPECT_NE(xml.find("Failed to locate first FILE_GROUP"), std::string::npos) << xml;
}

TEST_F(SqlContainerTest, TheDatabaseContextDumpsItsDestinationAndFiles) {
  YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_RESTORE);
  // Built directly and not stored in the job, so there is nothing to remove at the end.
  YSqlObjectContext context(Database("MSSQLSERVER", "db1"), &job);
  EXPECT_EQ(context.destinationType, uint32_t(YSqlObjectContext::IN_PLACE));
  const struct {
    uint32_t destination;
    const char* text;
  } cases[] = {{0, "Destination: original"},    {1, "Destination: move"},
               {2, "Destination: rename"},      {3, "Destination: move rename"},
               {4, "Destination: file system"}, {9, "Destination: Unknown!"}};
  // The numbers 0 to 4 each have a text; 9 lies outside them and takes the fallback.
  for (const auto& row : cases) EXPECT_STREQ(SqlDestinationText(row.destination), row.text);

  context.destinationType = YSqlObjectContext::MOVE;
  context.instanceName = "INST2";
  context.newRestorePath = "G:\\New";
  context.databaseFiles.push_back({"F:\\SQL", "db1.mdf"});
  context.databaseFiles.push_back({"F:\\SQL", "db1_log.ldf"});
  // The key is written in lower case, the form SqlPartialFileKey gives, and the dump prints that
  // key rather than the original path.
  context.partialFiles["f:\\sql\\db1.mdf"] = {{0, 4096}};
  {
    // The braces end the log's life before its file is read, so the text is complete by then.
    // Drive C: of the machine is the folder C under its root.
    TQ::YLogBase log{TQ::YString("C:\\sql_context.txt")};
    log << context << TQ::YLogTypes::ENDL;
  }
  const std::string text = ReadText(LibraryMachine::root() / "C" / "sql_context.txt");
  // The new database name was never set, and its line still appears with nothing after the colon.
  // The partial files line ends with a space after the key and shows no ranges.
  for (const char* line :
       {"Sql Context: \n", "Destination: move\n", "Instance name: INST2\n",
        "New restore Path: G:\\New\n", "New Database Name: \n",
        "Original Location: F:\\SQL\\db1.mdf\n", "Original Location: F:\\SQL\\db1_log.ldf\n",
        "Partial Files: f:\\sql\\db1.mdf \n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

}  // namespace
