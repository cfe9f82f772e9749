/*
 * Supplies the cmdlets that set mailbox and public-folder databases apart, over steps shared by
 * both. Status queries go to RunStatusQuery in the base class, and creation goes to
 * RunNewDatabase, which makes the database and then opens it to file restore. Only a mailbox
 * database can be created or named as a recovery database.
 */
#include "ods++/server/vam/exchange/y_exc_database_objects.h"

#include "mgd/y_power_shell.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/exchange/y_exc_object_context.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/exchange/y_exc_database_objects.cpp";
constexpr uint32_t kNotOneDatabase = 5125;

}  // namespace

void YExcObject::RunNewDatabase(YMgd::YPowerShell& runner, const char* command,
                                const char* allowCommand, const TQ::YString& name, bool recovery,
                                const TQ::YString& edbFolder, const TQ::YString& logFolder) {
  runner.AddCommand(command);
  runner.AddParameter("-Name", name);
  if (recovery) runner.AddParameter("-Recovery", TQ::YString());
  runner.AddParameter("-Server", runner.GetFQDN());
  // An empty folder leaves the parameter out, so Exchange picks the location. Folder "D:\Db" with
  // name "Sales" gives "D:\Db\Sales.edb".
  if (!edbFolder.empty())
    runner.AddParameter("-EdbFilePath", TQ::YUtil::AppendPathSep(edbFolder, "\\") + name + ".edb");
  if (!logFolder.empty()) runner.AddParameter("-LogFolderPath", logFolder);
  runner.Execute();
  // The count is read before the next command replaces the results; anything but one new database
  // raises, and the allow command is not run.
  if (runner.GetResultsCount() != 1)
    TQ::YRaise(CRITICAL, kNotOneDatabase, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YExcObject::NewDatabase", VamDriver());
  // Exchange refuses restored files over a database until this setting is on, so it is part of
  // creating a restore target.
  runner.AddCommand(allowCommand);
  runner.AddParameter("-Identity", name);
  runner.AddParameter("-AllowFileRestore", true);
  runner.Execute();
}

YExcMBDBObject::YExcMBDBObject(const std::shared_ptr<YObject>& parent,
                               const std::shared_ptr<YObjectInfo>& info)
    : YExcObject(parent, info) {}

YExcMBDBObject::~YExcMBDBObject() {}

// The type matters: YExcObject casts the context to YExcObjectContext without a check in
// BackupInitialize and PostSnap.
YObjectBase::Context YExcMBDBObject::CreateObjectContext(YJobContextBase* job) {
  return std::make_shared<YExcObjectContext>(GetVssObjectPtr(job), job);
}

void YExcMBDBObject::GetStatus(YMgd::YPowerShell& runner, const TQ::YString& identity) {
  RunStatusQuery(runner, "Get-MailboxDatabase", identity);
}

void YExcMBDBObject::NewDatabase(YMgd::YPowerShell& runner, const TQ::YString& name,
                                 uint32_t destinationType, TQ::YString edbFolder,
                                 TQ::YString logFolder) {
  Trace(VAM_EXCHANGE, "Creating a new mailbox database");
  // GetTargetDBName tests for the same value 1; the two must agree, or the recovery name and the
  // "-Recovery" option would no longer go together.
  const bool recovery = destinationType == 1;
  if (recovery) Trace(VAM_EXCHANGE, "Adding recovery option to new database");
  RunNewDatabase(runner, "New-MailboxDatabase", "Set-MailboxDatabase", name, recovery, edbFolder,
                 logFolder);
}

TQ::YString YExcMBDBObject::GetTargetDBName(const ExcContext& context,
                                            const ComponentPtr& component) {
  if (context->restoreOptions.destinationType != 1)
    return YExcObject::GetTargetDBName(context, component);
  // Built from the display name, not from the component: "Sales" becomes "Sales - Recovery", which
  // keeps the target apart from the live database.
  const TQ::YString name = GetDisplayName() + " - " + "Recovery";
  Trace(VAM_EXCHANGE, "Restoring to recovery database " + name);
  return name;
}

YExcPubFolderDBObject::YExcPubFolderDBObject(const std::shared_ptr<YObject>& parent,
                                             const std::shared_ptr<YObjectInfo>& info)
    : YExcObject(parent, info) {}

YExcPubFolderDBObject::~YExcPubFolderDBObject() {}

YObjectBase::Context YExcPubFolderDBObject::CreateObjectContext(YJobContextBase* job) {
  return std::make_shared<YExcObjectContext>(GetVssObjectPtr(job), job);
}

void YExcPubFolderDBObject::GetStatus(YMgd::YPowerShell& runner, const TQ::YString& identity) {
  RunStatusQuery(runner, "Get-PublicFolderDatabase", identity);
}

// A public folder is never a recovery database.
void YExcPubFolderDBObject::NewDatabase(YMgd::YPowerShell& runner, const TQ::YString& name,
                                        uint32_t, TQ::YString edbFolder, TQ::YString logFolder) {
  // The destination type is ignored, and the fixed false keeps "-Recovery" out of the command.
  RunNewDatabase(runner, "New-PublicFolderDatabase", "Set-PublicFolderDatabase", name, false,
                 edbFolder, logFolder);
}
