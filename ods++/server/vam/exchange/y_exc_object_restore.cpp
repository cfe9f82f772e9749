// The restore side of an Exchange database: the restore options, the
// writer components that belong to the database, the places recorded at
// backup, the target database (found, or made) and what the snapshot
// writer is told about it.
#include <tinyxml.h>

#include <cctype>
#include <cstring>

#include "mgd/y_power_shell.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/exchange/y_exc_object.h"
#include "ods++/server/vam/exchange/y_exc_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/file/path_confinement.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_file_util.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/exchange/y_exc_object_restore.cpp";
const char kOptionType[] = "exchangeRestore";
const char kNoRestorePath[] = "No restore path set";
const char kZeroGuid[] = "00000000-0000-0000-0000-000000000000";
// Shared by MakeTargetDatabase, which clears this folder, and SetTargetInfo, which sends the logs
// of another database there. Both must use the same name.
const char kRestoredLogs[] = "\\_restoredLogs";
constexpr uint32_t kBadTarget = 36;
constexpr uint32_t kBadMetadata = 175;
constexpr uint32_t kOtherServer = 5134;
constexpr uint32_t kNoFileRestore = 5126;

// Both calls throw, so the second is reached only without info. GetElement and GetTargetDBName end
// in this function without a return value and depend on its not returning. The caller passes its
// own line, so the error names the check that refused.
[[noreturn]] void Raise(uint32_t code, uint32_t line, const char* function,
                        const char* info = nullptr) {
  if (info)
    TQ::YRaiseInfo(CRITICAL, code, TQ::YERROR_KIND_STATUS, line, kSource, function, info,
                   VamDriver());
  TQ::YRaise(CRITICAL, code, TQ::YERROR_KIND_STATUS, line, kSource, function, VamDriver());
}

// True for the modes that restore the database file itself. It decides whether the "File"
// subcomponent is added, the database gets a new target and the target's old files are deleted.
bool FullOrCopy(YVssManager& manager) {
  const auto mode = manager.GetSnapMode();
  return mode == YVssManager::SNAP_MODE_FULL || mode == YVssManager::SNAP_MODE_COPY;
}

// "8-4-4-4-12" hexadecimal digits, optionally in braces: the GUIDs go
// into an XML text the writer reads, so nothing else may pass.
bool IsGuidText(const TQ::YString& text) {
  std::string guid = text.c_str();
  if (guid.size() == 38 && guid.front() == '{' && guid.back() == '}') guid = guid.substr(1, 36);
  if (guid.size() != 36) return false;
  for (size_t i = 0; i < guid.size(); ++i) {
    // The dashes follow from the group lengths: 8, then 8+1+4 = 13, 18 and 23, with 12 digits
    // after the last one, 36 characters in all. An empty text fails the length test above.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? guid[i] != '-' : !isxdigit(static_cast<unsigned char>(guid[i]))) return false;
  }
  return true;
}

// An absolute drive path ("X:\...") that the restore confinement accepts:
// these folders receive deletes, so a relative or "..", "." path must
// never reach them.
bool IsDriveFolder(const TQ::YString& path) {
  // The length test guards the three characters read after it. "D:\DB" passes on to the
  // confinement check, while "D:DB" and a "\\server\share" path are refused here.
  const char* text = path.c_str();
  if (path.size() < 3 || !isalpha(static_cast<unsigned char>(text[0])) || text[1] != ':' ||
      text[2] != '\\')
    return false;
  TQ::YPathConfinement confinement;
  return confinement.Check(path, true) == nullptr;
}

TQ::YString Trimmed(const char* text) {
  // Strips spaces and tabs only. A text of nothing else becomes empty, which GetTargetDBName
  // treats as no name given.
  const char* begin = text;
  const char* end = text + strlen(text);
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  return TQ::YString(std::string(begin, end).c_str());
}

// Brings folders to one form before they are compared, so that "D:\DB\" and "D:\DB" do not count
// as two places.
TQ::YString Folder(const TQ::YString& path) { return TQ::YUtil::RemovePathSep(path, "\\"); }

// Exact comparison of two texts.
bool Differs(const std::string& a, const std::string& b) { return a != b; }

TQ::YString Printed(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.CStr();
}

// The GUIDs are inserted without XML escaping, so a caller must have put them through IsGuidText
// or pass a constant of that form.
TQ::YString RestoreOptionsDocument(const TQ::YString& original, const TQ::YString& target) {
  return "<DATABASE_RESTORE_OPTIONS>\n"
         "    <DATABASE_GUID_ORIGINAL>\n"
         "        " +
         original +
         "\n"
         "    </DATABASE_GUID_ORIGINAL>\n"
         "    <DATABASE_GUID_TARGET>\n"
         "        " +
         target +
         "\n"
         "    </DATABASE_GUID_TARGET>\n"
         "</DATABASE_RESTORE_OPTIONS>\n";
}

}  // namespace

// Backup jobs use the base's component handling directly; other jobs go through PrepareRestore.
// The cast there is unchecked, so the context must be a YExcObjectContext.
void YExcObject::AddComponents(const Context& context) {
  if (context->m_jobContext->IsModeBackup()) {
    YVssObject::AddComponents(context);
    return;
  }
  PrepareRestore(std::static_pointer_cast<YExcObjectContext>(context));
}

// Finds the writer, reads the options, binds this database's components and readies each bound
// one. restorePrepared is set on the ways out without an error; an exception leaves it false, and
// ProcessFileRenameOperations then refuses the files.
void YExcObject::PrepareRestore(const ExcContext& context) {
  YVssManager& manager = VssMgr(context);
  std::shared_ptr<YWriter> writer;
  try {
    // On failure the available writers are traced before the error goes on, to show whether the
    // Exchange writer is absent on this machine.
    writer = manager.FindWriterById(GetWriterId());
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Cannot find Exchange Writer");
    Trace(CRITICAL, error.GetSummary());
    Trace(CRITICAL, "Available Writers:");
    manager.LogDump(CRITICAL);
    throw;
  }
  Bind(writer->m_instanceId, nullptr);
  Trace(CRITICAL, "Found writer " + writer->m_writerName + " " + writer->m_instanceName + " " +
                      writer->m_instanceId.GetString());
  // Read before the early returns below, so that bad options stop the restore even when no writer
  // or component is bound.
  ReadRestoreOptions(context);

  // Not an error: the restore goes on without the writer. The target folders have not been set by
  // SetTargetInfo at this point, so ProcessFileRenameOperations leaves files at their backed-up
  // place for destination 0 and raises for others when the folder is empty.
  if (!GetWriterNoException(context)) {
    Trace(CRITICAL, "No writer bound, not processing restore options for restore begin signal");
    context->restorePrepared = true;
    return;
  }
  MatchComponents(context, GetWriter(context));
  // Treated like the missing writer: files may still be restored, but no target database is looked
  // up, made or dismounted.
  if (GetBoundComponents().empty()) {
    Trace(CRITICAL, "No match found for database " + GetDisplayName());
    context->restorePrepared = true;
    return;
  }
  YVssObject::AddComponents(context);

  const bool finalize = context->m_jobContext->ShouldFinalizeDatabase();
  for (const auto& component : GetWriter(context)->m_components) {
    if (!IsBoundComponent(component)) {
      Trace(CRITICAL, "Component not bound, skipping " + component->m_name);
      continue;
    }
    const TQ::YString path = component->m_logicalPath + "\\" + component->m_name;
    manager.AddRestoreSubcomponent(component, path, "Logs");
    // Incremental and differential restores give the writer only logs.
    if (FullOrCopy(manager)) manager.AddRestoreSubcomponent(component, path, "File");
    // An error here leaves the loop and the function, so components after this one are not readied
    // and restorePrepared stays false.
    ReadyForRestore(context, component);
    // Without the flag, the writer is told that more restores follow, so that it does not finish
    // recovery before the later logs have arrived.
    if (finalize) {
      Trace(CRITICAL, "Finalize database flag is set for " + component->m_name);
    } else {
      Trace(CRITICAL, "Finalize database flag is not set for " + component->m_name);
      manager.SetAdditionalRestores(GetWriter(context), component);
    }
  }
  context->restorePrepared = true;
}

void YExcObject::ReadRestoreOptions(const ExcContext& context) {
  const char* function = "YExcObject::ReadRestoreOptions";
  YExcObjectContext::RestoreOptions& options = context->restoreOptions;
  // Clears what an earlier call left, so that no old name or folder survives a new read.
  options = YExcObjectContext::RestoreOptions{};
  const std::shared_ptr<YObjectContext> parent =
      context->m_jobContext->GetObjectContext(GetParentObject());
  options.destinationType = parent->GetObjectOptionNumber(kOptionType, "destinationType", 0);
  const auto copy = [&](const char* name, char* field, size_t size) {
    // A size equal to the field's is refused too, because the terminating zero needs a byte:
    // databaseName with 128 bytes takes at most 127. The copy of size() + 1 bytes below then
    // brings the zero along.
    const TQ::YString value = parent->GetObjectOption(kOptionType, name, "");
    // A cut name would aim the restore at another database or folder.
    if (value.size() >= size) {
      Trace(CRITICAL, TQ::YString("Restore option ") + name + " is longer than " +
                          std::to_string(size - 1).c_str() + " bytes");
      Raise(kBadTarget, __LINE__, function);
    }
    memcpy(field, value.c_str(), value.size() + 1);
  };
  copy("databaseName", options.databaseName, sizeof options.databaseName);
  copy("edbFolderPath", options.edbFolderPath, sizeof options.edbFolderPath);
  copy("logFolderPath", options.logFolderPath, sizeof options.logFolderPath);

  // A folder restore needs both folders. For the other destinations an empty one is allowed, and
  // MakeTargetDatabase puts the server's default in its place. A folder that is given must be a
  // drive path for every destination.
  for (const char* folder : {options.edbFolderPath, options.logFolderPath}) {
    if (options.destinationType == 2 && !*folder)
      Raise(kBadTarget, __LINE__, function, kNoRestorePath);
    if (*folder && !IsDriveFolder(folder)) {
      Trace(CRITICAL, TQ::YString("Restore folder is no absolute drive path: ") + folder);
      Raise(kBadTarget, __LINE__, function);
    }
  }
}

// Tries two sources. Where a component carries readable backup metadata, its DATABASE_NAME
// decides, and the first match ends the search. Otherwise the container's "componentNames" list
// translates component names into display names. No match is no error here; the caller sees it
// from the empty list of bound components.
void YExcObject::MatchComponents(const ExcContext& context,
                                 const std::shared_ptr<YWriter>& writer) {
  const TQ::YString display = GetDisplayName();
  // Compares the components' contents, not the pointers. It is needed because the fallback below
  // searches the full component list again for each component without readable metadata, and would
  // otherwise bind the same one repeatedly.
  const auto isBound = [this](const ComponentPtr& component) {
    for (const auto& bound : GetBoundComponents())
      if (*bound == *component) return true;
    return false;
  };
  for (const auto& component : writer->m_components) {
    TiXmlDocument metadata;
    metadata.Parse(component->m_backupMetadata.c_str());
    if (TiXmlElement* root = metadata.RootElement()) {
      // Metadata that parses but has no DATABASE_NAME raises 175 and ends the preparation; it does
      // not lead to the fallback.
      const TQ::YString name = GetElement(context, root, "DATABASE_NAME");
      Trace(CRITICAL, "Parsing database name " + name);
      if (name == display) {
        Trace(CRITICAL, "Database name match found");
        AppendBoundComponent(component);
        return;
      }
      Trace(CRITICAL, "Skipping as database name does not match " + name + " " + display);
      continue;
    }
    Trace(CRITICAL, "Failed to parse BACKUP_METADATA\n" +
                        VssMgr(context).GetCurrentBackupComponentsDocument());
    const std::shared_ptr<YObjectContext> parent =
        context->m_jobContext->GetObjectContext(GetParentObject());
    const TiXmlElement* root = parent ? parent->m_objectXml.RootElement() : nullptr;
    const TiXmlElement* names = root ? root->FirstChildElement("componentNames") : nullptr;
    // Searches all of the writer's components, not just the one whose metadata failed, so several
    // can be bound in one pass.
    for (const auto& candidate : writer->m_components) {
      for (const TiXmlElement* entry = names ? names->FirstChildElement("component") : nullptr;
           entry; entry = entry->NextSiblingElement("component")) {
        const char* name = entry->Attribute("name");
        const char* shown = entry->Attribute("displayName");
        if (!name || candidate->m_name != name) continue;
        // Goes on to the next entry, since the list may hold the same component name again with
        // the fitting display name.
        if (!shown || display != shown) {
          Trace(CRITICAL, "Skipping as database name does not match " + candidate->m_name + " " +
                              name + " for " + display);
          continue;
        }
        Trace(CRITICAL, "Database name match found");
        if (!isBound(candidate)) {
          Trace(VAM_VSS,
                display + " adding component with backup metadata " + candidate->m_backupMetadata);
          AppendBoundComponent(candidate);
        }
        // Ends the search through the entries for this candidate only; the next candidate is still
        // looked at.
        break;
      }
    }
  }
}

TQ::YString YExcObject::GetElement(const ExcContext& context, TiXmlElement* parent,
                                   const TQ::YString& name) {
  // Looks at direct children only. A null parent, a missing element and an element without text
  // all end in the same error, so a caller gets a non-empty text or an exception.
  const TiXmlElement* element = parent ? parent->FirstChildElement(name.c_str()) : nullptr;
  const char* text = element ? element->GetText() : nullptr;
  if (text && *text) return text;
  Trace(CRITICAL, "Failed to parse BACKUP_METADATA for " + name + " in document:\n" +
                      VssMgr(context).GetCurrentBackupComponentsDocument());
  Raise(kBadMetadata, __LINE__, "YExcObject::GetElement");
}

void YExcObject::GetOriginalBackupInfo(const ExcContext& context, const ComponentPtr& component) {
  const char* function = "YExcObject::GetOriginalBackupInfo";
  TiXmlDocument metadata;
  // The parse result is not asked for: empty or broken metadata shows as a missing root element,
  // which selects the container's record below.
  metadata.Parse(component->m_backupMetadata.c_str());
  if (TiXmlElement* root = metadata.RootElement()) {
    context->edbLocationOriginal = GetElement(context, root, "EDB_LOCATION_ORIGINAL");
    context->edbFilenameOriginal = GetElement(context, root, "EDB_FILENAME_ORIGINAL");
    context->logPathOriginal = GetElement(context, root, "LOG_PATH_ORIGINAL");
    context->logBaseName = GetElement(context, root, "LOG_BASE_NAME");
    context->databaseName = GetElement(context, root, "DATABASE_NAME");
    context->databaseGuid = GetElement(context, root, "DATABASE_GUID");
  } else {
    Trace(CRITICAL, "Failed to parse BACKUP_METADATA for backup info\n" +
                        VssMgr(context).GetCurrentBackupComponentsDocument());
    const std::shared_ptr<YObjectContext> parent =
        context->m_jobContext->GetObjectContext(GetParentObject());
    const TiXmlElement* object = parent ? parent->m_objectXml.RootElement() : nullptr;
    if (parent) Trace(VAM_EXCHANGE, "m_objectDoc \n" + Printed(parent->m_objectXml));
    const TiXmlElement* exchange = object ? object->FirstChildElement("exchange") : nullptr;
    const TiXmlElement* found = nullptr;
    for (const TiXmlElement* entry = exchange ? exchange->FirstChildElement("exchangeMetadata")
                                              : nullptr;
         entry && !found; entry = entry->NextSiblingElement("exchangeMetadata")) {
      // The component's name is compared with a GUID here, so this source serves components that
      // are named by their database's GUID. The first matching entry is taken.
      const char* guid = entry->Attribute("databaseGuid");
      if (guid && component->m_name == guid) found = entry;
    }
    if (!found) {
      Trace(CRITICAL, "No exchangeMetadata found for " + GetDisplayName());
      Raise(kBadMetadata, __LINE__, function);
    }
    const std::pair<const char*, TQ::YString*> fields[] = {
        {"edbLocationOriginal", &context->edbLocationOriginal},
        {"edbFilenameOriginal", &context->edbFilenameOriginal},
        {"logPathOriginal", &context->logPathOriginal},
        {"logBaseName", &context->logBaseName},
        {"databaseName", &context->databaseName},
        {"databaseGuid", &context->databaseGuid}};
    // An attribute that is missing leaves its field as it was, unlike the metadata branch, where
    // GetElement raises. The checks below cover the GUID and the file name for both sources.
    for (const auto& [name, field] : fields)
      if (const char* value = found->Attribute(name)) *field = value;
  }
  // The GUID goes into the writer's options text and the file name into
  // a path that is deleted: stored data that is neither is refused.
  if (!IsGuidText(context->databaseGuid)) {
    Trace(CRITICAL, "Recorded database GUID is no GUID: " + context->databaseGuid);
    Raise(kBadMetadata, __LINE__, function);
  }
  if (!TQ::YPathConfinement::IsPlainName(context->edbFilenameOriginal.c_str())) {
    Trace(CRITICAL, "Recorded database file name is no file name: " + context->edbFilenameOriginal);
    Raise(kBadMetadata, __LINE__, function);
  }
}

// Needs the name and GUID that GetOriginalBackupInfo recorded. Destination 1 ends in the default
// branch, so a class that serves recovery databases has to override this method.
TQ::YString YExcObject::GetTargetDBName(const ExcContext& context, const ComponentPtr& component) {
  switch (context->restoreOptions.destinationType) {
    case 0: {
      TQ::YString name = Trimmed(context->restoreOptions.databaseName);
      // Without a requested name the restore goes back to the database that was backed up.
      if (name.empty()) name = context->databaseName;
      // The caption is the database's name; the components of a restore
      // document carry none, so then the name recorded at backup stands.
      const TQ::YString& caption =
          component->m_caption.empty() ? context->databaseName : component->m_caption;
      // Another name means another database: with caption "DB1" and option "DB2" the answer is
      // "DB2", without a query.
      if (Differs(caption, name)) return name;
      // For the same database, its GUID is asked for the current identity, which still finds it
      // after a renaming. If the query fails, the name stands, and SetTargetInfo looks for the
      // database by that name.
      try {
        YMgd::YPowerShell& runner = *context->powerShell.Get();
        GetStatus(runner, context->databaseGuid);
        return runner.GetProperty("Identity", 0);
      } catch (const TQ::YError&) {
        return name;
      }
    }
    case 2:
      // The empty name also keeps SetTargetInfo from asking for a mounted state and dismounting.
      return TQ::YString();
    default:
      Raise(kBadTarget, __LINE__, "YExcObject::GetTargetDBName");
  }
}

// Called by SetTargetInfo when the status query for the target name fails. The folders are settled
// and checked first, then cleared, and only then is the database created. The name must already be
// in targetDatabaseName.
void YExcObject::MakeTargetDatabase(const ExcContext& context) {
  YMgd::YPowerShell& runner = *context->powerShell.Get();
  const TQ::YString& name = context->targetDatabaseName;
  runner.AddCommand("Get-ExchangeServer");
  runner.AddParameter("-Identity", runner.GetHostName());
  runner.Execute();
  // With a DataPath of "D:\Exchange" and the name "DB2" this gives "D:\Exchange\DB2".
  const TQ::YString defaultFolder = runner.GetProperty("DataPath", 0) + "\\" + name;
  const YExcObjectContext::RestoreOptions& options = context->restoreOptions;
  // Each folder falls back separately: with only the database folder given, the logs still go to
  // the default one.
  const TQ::YString edbFolder = *options.edbFolderPath ? options.edbFolderPath : defaultFolder;
  const TQ::YString logFolder = *options.logFolderPath ? options.logFolderPath : defaultFolder;
  // The name comes from the restore options and names a folder that
  // receives deletes: it must stay one folder below the server's.
  const bool byName = !*options.edbFolderPath || !*options.logFolderPath;
  if ((byName && !TQ::YPathConfinement::IsPlainName(name.c_str())) || !IsDriveFolder(edbFolder) ||
      !IsDriveFolder(logFolder)) {
    Trace(CRITICAL, "Refusing to make database " + name + " in " + edbFolder + " and " + logFolder);
    Raise(kBadTarget, __LINE__, "YExcObject::MakeTargetDatabase");
  }
  // Clears leftovers of an earlier database before the new one is made, so that its files do not
  // mix with them. Nothing may be deleted ahead of the folder checks above.
  TQ::YFileUtil::DeletePattern(edbFolder, "*.edb");
  for (const char* pattern : {"*.log", "*.chk", "*.jrs"})
    TQ::YFileUtil::DeletePattern(logFolder, pattern);
  TQ::YFileUtil::DeleteDirectory(logFolder + kRestoredLogs, true);
  NewDatabase(runner, name, options.destinationType, edbFolder, logFolder);
  runner.AddCommand("Mount-Database");
  runner.AddParameter("-Identity", name);
  runner.Execute();
  // The same cmdlet for both kinds of database.
  runner.AddCommand("Set-MailboxDatabase");
  runner.AddParameter("-Identity", name);
  runner.AddParameter("-AllowFileRestore", true);
  runner.Execute();
  // The commands above used the same runner, so the status is queried again: SetTargetInfo reads
  // the new database's paths, GUID and mounted state from it.
  GetStatus(runner, name);
}

// Fills the current places in the context, from the found or new database or, for destination 2,
// from the options. Needs targetDatabaseName and the recorded backup values. ReadyForRestore
// compares these places with the recorded ones afterwards.
void YExcObject::SetTargetInfo(const ExcContext& context, const ComponentPtr&) {
  const char* function = "YExcObject::SetTargetInfo";
  YMgd::YPowerShell& runner = *context->powerShell.Get();
  const YExcObjectContext::RestoreOptions& options = context->restoreOptions;
  if (options.destinationType != 2) {
    try {
      GetStatus(runner, context->targetDatabaseName);
    } catch (const TQ::YError&) {
      MakeTargetDatabase(context);
    }
    // Only destination 0 is held to this host. The comparison uses upper-case copies, so "mail1"
    // and "MAIL1" are the same server, while the trace shows both names as they were given.
    if (options.destinationType == 0) {
      TQ::YString host = runner.GetHostName();
      TQ::YString server = runner.GetProperty("ServerName", 0);
      if (Differs(TQ::YString(host).MakeUpper(), TQ::YString(server).MakeUpper())) {
        Trace(CRITICAL, "Attempting to restore to server " + host + " but the database GUID " +
                            context->databaseGuid + " is on " + server);
        Raise(kOtherServer, __LINE__, function);
      }
    }
    // The shell's answer is compared as text: exactly "False" refuses the restore, before the
    // database is dismounted or its files are deleted.
    if (runner.GetProperty("AllowFileRestore", 0) == "False")
      Raise(kNoFileRestore, __LINE__, function);
    context->edbFilePath = runner.GetProperty("EdbFilePath", 0);
    context->logFolderPath = runner.GetProperty("LogFolderPath", 0);
    context->logFilePrefix = runner.GetProperty("LogFilePrefix", 0);
    context->targetDatabaseGuid = runner.GetProperty("Guid", 0);
    if (!IsGuidText(context->targetDatabaseGuid)) {
      Trace(CRITICAL, "Target database GUID is no GUID: " + context->targetDatabaseGuid);
      Raise(kBadMetadata, __LINE__, function);
    }
    // The logs of another database go beside the target's own.
    if (Differs(context->databaseGuid, context->targetDatabaseGuid))
      context->logFolderPath += kRestoredLogs;
  } else {
    // The folder comes from the options and the file name from the backup, so the database keeps
    // its own name: "E:\Out" and "mail.edb" give "E:\Out\mail.edb".
    context->edbFilePath =
        TQ::YUtil::AppendPathSep(options.edbFolderPath, "\\") + context->edbFilenameOriginal;
    context->logFolderPath = options.logFolderPath;
    context->logFilePrefix = context->logBaseName;
    // A folder restore has no target database, so a fixed GUID takes its place in the comparison
    // and the options text of ReadyForRestore.
    context->targetDatabaseGuid = kZeroGuid;
  }
  // The name is tested first, because a folder restore has made no status query whose property
  // could be read. Dismounting comes after the checks, so a refused target stays mounted, and
  // before ReadyForRestore deletes files that a mounted database holds open. "-Confirm" is false
  // because nobody can answer a prompt here.
  if (!context->targetDatabaseName.empty() && runner.GetProperty("Mounted", 0) == "True") {
    runner.AddCommand("Dismount-Database");
    runner.AddParameter("-Identity", context->targetDatabaseName);
    runner.AddParameter("-Confirm", false);
    runner.Execute();
  }
  // Derived in one place for both kinds of target: "D:\DB\mail.edb" gives "D:\DB". Placement, the
  // new target and the restore roots use this folder.
  context->edbPath = TQ::YUtil::RemoveFileFromPath(context->edbFilePath, "\\").TrimRight('\\');
  Trace(CRITICAL, "Set EDB File path " + context->edbFilePath);
  Trace(CRITICAL, "Set EDB path " + context->edbPath);
  Trace(CRITICAL, "Set LOG Folder path " + context->logFolderPath);
  Trace(CRITICAL, "Set LOG File prefix " + context->logFilePrefix);
}

// The steps depend on each other: the recorded values give the target name, the name gives the
// target's places, and the two sets of places decide what the writer is told. Old files are
// deleted last, when no earlier step has raised an error.
void YExcObject::ReadyForRestore(const ExcContext& context, const ComponentPtr& component) {
  Trace(CRITICAL, "Readying component for restore " + component->m_name);
  try {
    GetOriginalBackupInfo(context, component);
    context->targetDatabaseName = GetTargetDBName(context, component);
    SetTargetInfo(context, component);
    YVssManager& manager = VssMgr(context);
    const bool full = FullOrCopy(manager);
    // The writer needs a new target only when the folder really changes. The database file is left
    // out of incremental and differential restores, which bring logs alone.
    if (full && Differs(Folder(context->edbPath), Folder(context->edbLocationOriginal)))
      manager.AddNewTarget(component, context->edbLocationOriginal, context->edbFilenameOriginal,
                           false, context->edbPath);
    // Logs and checkpoint get separate entries, as their patterns differ: with the base name "E00"
    // these are "E00*.log" and "E00.chk". This applies in every mode, since each restore brings
    // logs.
    if (Differs(Folder(context->logFolderPath), Folder(context->logPathOriginal))) {
      manager.AddNewTarget(component, context->logPathOriginal, context->logBaseName + "*.log",
                           false, context->logFolderPath);
      manager.AddNewTarget(component, context->logPathOriginal, context->logBaseName + ".chk",
                           false, context->logFolderPath);
    }
    // Tells the writer that the data of one database goes into another. With equal GUIDs no
    // options are set.
    if (Differs(context->targetDatabaseGuid, context->databaseGuid))
      manager.SetRestoreOptions(
          component, RestoreOptionsDocument(context->databaseGuid, context->targetDatabaseGuid));
    // A full or copy restore replaces the database, so old logs must not be left to mix with the
    // restored ones. Incremental and differential restores skip this, because they add to files
    // restored before.
    if (full) {
      TQ::YFileUtil::DeleteFileW(context->edbFilePath);
      for (const char* pattern : {"*.log", "*.chk", "*.jrs"})
        TQ::YFileUtil::DeletePattern(context->logFolderPath, pattern);
    }
  } catch (const TQ::YError& error) {
    // The error is traced and passed on unchanged; it thereby ends PrepareRestore before
    // restorePrepared is set.
    Trace(CRITICAL, TQ::YString(" Error readying Exchange target for restore ") +
                        (component ? "1 " : "0 ") + error.GetSummary());
    throw;
  }
}

// A context of another type adds nothing. Folders that are still empty are left out, so the
// target's folders appear once SetTargetInfo has filled them in.
void YExcObject::AddRestoreRoots(const Context& context, std::vector<TQ::YString>& roots) {
  auto* exc = dynamic_cast<YExcObjectContext*>(context.get());
  if (!exc) return;
  for (const TQ::YString* folder : {&exc->edbPath, &exc->logFolderPath})
    if (!folder->empty()) roots.push_back(*folder);
}
