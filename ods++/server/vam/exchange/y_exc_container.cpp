/*
 * Turns the databases that the Exchange VSS writer reports into child objects bound to their
 * components. Discovery finds the writer through the listing manager, groups its "File" and "Logs"
 * components by database, and rebinds an existing child or asks the Exchange shell for the
 * database's kind and makes a new one. The tree lock is held throughout. A database that fails
 * unexpectedly sets a flag that nothing here clears, and BackupBegin reads it later to queue a
 * warning instead of running the base step.
 */
#include "ods++/server/vam/exchange/y_exc_container.h"

#include <iterator>
#include <utility>
#include <vector>

#include "mgd/y_power_shell.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/exchange/exchange_names.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/exchange/y_exc_container.cpp";

// GetObjectInfo raises kRecoveryDatabase and DiscoverDatabases compares against it, so both must
// keep using the same code.
enum : uint32_t {
  kNotFound = 105,
  kLogonFailure = 10001,
  kRecoveryDatabase = 3272,
  kUnknownDatabase = 3214,
};

// The non-empty parts of a logical path.
std::vector<TQ::YString> PathParts(const TQ::YString& path) {
  std::vector<TQ::YString> parts;
  size_t start = 0;
  // The bound includes start == size, so a trailing separator gives one empty part, which is
  // dropped. For "\srv\\db" the loop keeps "srv" and "db"; an empty path gives no parts.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Changes ASCII letters only and works on its own copy. Discovery uses it to compare host names
// without regard to case.
TQ::YString Upper(TQ::YString text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

YExcContainer::YExcContainer(const std::shared_ptr<YObject>& parent,
                             const std::shared_ptr<YObjectInfo>& info)
    : YVssContainer(parent, info),
      m_validateDatabaseOnBackup(false),
      m_initializationFailed(false) {
  TQ::YProfile profile;
  // YExcObject::PostSnap asks its parent for this value, so one setting governs all databases
  // under the container.
  m_validateDatabaseOnBackup =
      profile.GetYesNo(GetProfileSectionName(), "validateDatabaseOnBackup", false);
}

YExcContainer::~YExcContainer() {}

// DiscoverDatabases skips a component when "is local" equals this value: false keeps this host's
// databases, and an override returning true keeps those of other hosts.
bool YExcContainer::IsReplicationContainer() { return false; }

const char* YExcContainer::WriterInstanceName() const { return "Exchange Information Store"; }

const char* YExcContainer::WriterNotFoundText() const { return "Exchange writer not found"; }

bool YExcContainer::IsExchange2013() { return HasExchangeSetupKey(kExchange2013SetupKey); }

std::unique_ptr<YMgd::YPowerShell> YExcContainer::NewPowerShell() {
  return std::unique_ptr<YMgd::YPowerShell>(ExchangePowerShell());
}

// The writer.

std::shared_ptr<YWriter> YExcContainer::GetExchangeWriter() {
  YVssManager* listing = ListingManager();
  // The 2010 key is tested first, so with both keys present the look-up by instance name wins.
  if (HasExchangeSetupKey(kExchange2010SetupKey)) {
    if (!listing) return nullptr;
    return listing->FindWriterById(GetWriterId(), TQ::YString(WriterInstanceName()));
  }
  if (IsExchange2013()) return listing ? listing->FindWriterById(GetWriterId()) : nullptr;
  TQ::YRaiseInfo(VAM_EXCHANGE, kNotFound, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YExcContainer::GetExchangeWriter", WriterNotFoundText(), VamDriver());
}

void YExcContainer::CheckExchangeSupport() {
  // A null writer, as when there is no listing manager, becomes an error here. InstantiateObjects
  // runs this check before DiscoverDatabases, which uses the writer directly.
  if (!GetExchangeWriter())
    TQ::YRaise(VAM_EXC, kNotFound, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YExcContainer::CheckExchangeSupport", VamDriver());
}

bool YExcContainer::IsVisible() {
  YVssManager* listing = ListingManager();
  // The look-up that does not raise is used, so a missing writer hides the container instead of
  // failing the listing.
  return listing && listing->FindWriterByIdNoException(GetWriterId()) != nullptr;
}

void YExcContainer::RequireExchange() {
  try {
    CheckExchangeSupport();
  } catch (const TQ::YError& error) {
    // The error raised next carries only code 64, so the original cause survives in this trace
    // alone.
    Trace(VAM_EXCHANGE, "Cannot detect Exchange 201x due to:\n" + error.GetSummary());
    TQ::YRaise(VAM_EXC, 64, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YExcContainer::PopulateObject", VamDriver());
  }
}

void YExcContainer::PopulateObject(_tagDTBOBJECT& record) {
  // Checked before the base fills the record, so on failure this method has written nothing to it.
  RequireExchange();
  YVssObject::PopulateObject(record);
}

// Discovery.

void YExcContainer::InstantiateObjects() {
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  try {
    CheckExchangeSupport();
  } catch (const TQ::YError& error) {
    Trace(VAM_EXCHANGE, "Failed to detect Exchange 201x writer " + error.GetSummary());
    // m_initializationFailed stays as it was, so a host without the writer does not cause the
    // warning in BackupBegin.
    return;
  }
  DiscoverDatabases();
}

void YExcContainer::DiscoverDatabases() {
  const std::shared_ptr<YWriter> writer = GetExchangeWriter();
  std::unique_ptr<YMgd::YPowerShell> runner = NewPowerShell();
  const TQ::YString host = Upper(runner->GetHostName());

  // Each database component with its "File" and "Logs" parts, in the
  // writer's order of the first part.
  std::vector<std::pair<std::shared_ptr<YComponent>, Components>> groups;
  for (const auto& component : writer->m_components) {
    if (IsExchange2013()) {
      const std::vector<TQ::YString> parts = PathParts(component->m_logicalPath);
      // Without a server part the component belongs to no server.
      if (parts.size() < 3) continue;
      // With the path "A\B\SRV1\Db1", parts[2] is "SRV1". On host "srv1" local is true, which
      // differs from the false of this class, so the component is kept; on another host it is
      // skipped.
      const bool local = Upper(parts[2]) == host;
      if (local == IsReplicationContainer()) continue;
    }
    if (component->m_name != "File" && component->m_name != "Logs") continue;
    const TQ::YString& path = component->m_logicalPath;
    // The text after the last separator names the database: "A\B\SRV1\Db1" gives "Db1". That name
    // leads to the database's own component, which heads the group.
    const size_t slash = path.rfind('\\');
    const TQ::YString databaseName =
        slash == std::string::npos ? path : TQ::YString(path.substr(slash + 1));
    const std::shared_ptr<YComponent> database = writer->FindComponentByName(databaseName);
    // Groups are matched by component pointer. A new group starts with the database itself, so one
    // with both parts ends up as database, "File" and "Logs", in the order the writer lists the
    // parts.
    auto group = groups.begin();
    while (group != groups.end() && group->first != database) ++group;
    if (group == groups.end()) group = groups.insert(groups.end(), {database, {database}});
    group->second.push_back(component);
  }

  for (const auto& group : groups) {
    const std::shared_ptr<YComponent>& database = group.first;
    try {
      try {
        // A look-up that raises is taken to mean that the database has no child yet, and the inner
        // handler makes one. A child that is found is only bound again, to the writer's current
        // components.
        std::shared_ptr<YObject> child = FindObject(database->m_caption, nullptr);
        if (auto* vss = dynamic_cast<YVssObject*>(child.get()))
          vss->BindComponents(writer->m_instanceId, group.second);
      } catch (const TQ::YError&) {
        // Errors raised from here on leave the inner handler and reach the outer catch, which
        // sorts them by code.
        const std::shared_ptr<YObjectInfo> record = GetObjectInfo(runner, database);
        std::shared_ptr<YObject> child = VamManager->GetClassFactory()->InstantiateObject(
            GetObjectPtr(nullptr), record, database->m_caption.c_str());
        if (auto* vss = dynamic_cast<YVssObject*>(child.get()))
          vss->BindComponents(writer->m_instanceId, group.second);
        // Added only after binding, so a child whose binding raises never enters the tree.
        AddObject(child);
      }
    } catch (const TQ::YError& error) {
      const uint32_t code = error.GetCcode();
      // The shell refused our logon: no later database can be asked.
      if (code == kLogonFailure) return;
      if (code == kRecoveryDatabase) {
        Trace(VAM_EXCHANGE,
              "Not instantiating " + database->m_name + " as it is a recovery database");
        continue;
      }
      Trace(CRITICAL, "Cannot instantiate Exchange Object" + database->m_caption +
                          " Due to error: " + error.GetSummary());
      // The loop goes on to the next database, but BackupBegin will then skip the base step for
      // the whole container, including the children that were made.
      m_initializationFailed = true;
    }
  }
}

std::shared_ptr<YObjectInfo> YExcContainer::GetObjectInfo(
    std::unique_ptr<YMgd::YPowerShell>& powerShell,
    const std::shared_ptr<YComponent>& databaseComponent) {
  // The child rows are told apart by position alone, first for mailbox and second for public
  // folder, so both must exist before any query runs.
  if (m_objectInfo->m_children.size() < 2)
    TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YExcContainer::GetObjectInfo", VamDriver());
  if (!powerShell) powerShell = NewPowerShell();
  const TQ::YString identity = databaseComponent->m_name;
  powerShell->AddCommand("Get-MailboxDatabase");
  powerShell->AddParameter("-Identity", identity);
  powerShell->Execute();
  // Any count other than one falls through to the public-folder query; only an error raised by the
  // shell ends the search early.
  if (powerShell->GetResultsCount() == 1) {
    if (powerShell->GetProperty("Recovery", 0) == "True")
      TQ::YRaiseInfo(VAM_EXC, kRecoveryDatabase, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                     "YExcContainer::GetObjectInfo", "Is a recovery database", VamDriver());
    return m_objectInfo->m_children.front();
  }
  powerShell->AddCommand("Get-PublicFolderDatabase");
  powerShell->AddParameter("-Identity", identity);
  powerShell->Execute();
  if (powerShell->GetResultsCount() == 1) return *std::next(m_objectInfo->m_children.begin());
  Trace(CRITICAL, " Could not determine the type of database for : " + identity);
  TQ::YRaise(CRITICAL, kUnknownDatabase, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
             "YExcContainer::GetObjectInfo", VamDriver());
}

// Backup.

void YExcContainer::BackupBegin(const Context& context) {
  if (m_initializationFailed) {
    context->m_jobContext->m_warningQueue.AddExchangeWarning(
        "Exchange container initialization failed");
    return;
  }
  YVssContainer::BackupBegin(context);
}
