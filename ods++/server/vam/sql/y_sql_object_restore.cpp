// The restore of a SQL Server database through the writer: its component
// bound in the target instance, added with a new name, new targets and the
// unfinalized flag as the options ask, or left out for a plain file
// restore; and each restored file moved to the new restore path.
#include <mutex>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/sql/sql_component_name.h"
#include "ods++/server/vam/sql/y_sql_object.h"
#include "ods++/server/vam/sql/y_sql_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "sup++/core/y_raise.h"
#include "sup++/file/path_confinement.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/y_file_util.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/sql/y_sql_object_restore.cpp";
constexpr uint32_t kBadTarget = 36;
constexpr uint32_t kDirectory = 0x10;

void RaiseBadTarget(int line, const char* function, const TQ::YString& info) {
  TQ::YRaiseInfo(CRITICAL, kBadTarget, TQ::YERROR_KIND_STATUS, line, kSource, function,
                 info.c_str(), VamDriver());
}

// The component name of the database in another instance: server, the
// instance unless it is the default one, and the database.
TQ::YString AlternateInstanceName(const TQ::YString& name, const TQ::YString& instance) {
  const size_t cut = name.find('\\');
  const TQ::YString server(name.substr(0, cut));
  const std::string rest = cut == std::string::npos ? std::string() : name.substr(cut + 1);
  TQ::YString result = server + "\\";
  if (!IsSqlDefaultInstance(instance)) result += instance + "\\";
  const size_t inner = rest.find('\\');
  result += (inner == std::string::npos ? rest : rest.substr(inner + 1)).c_str();
  return result;
}

// A full path "\server\..." less its leading backslash.
TQ::YString WithoutFirstComponent(const TQ::YString& fullPath) {
  const size_t cut = fullPath.find('\\');
  return cut == std::string::npos ? fullPath : TQ::YString(fullPath.substr(cut + 1));
}

}  // namespace

void YSqlObject::AddRestoreComponents(const Context& context) {
  static const char kFunction[] = "YSqlObject::AddComponents";
  if (!dynamic_cast<YSqlObjectContext*>(context.get()))
    RaiseBadTarget(__LINE__, kFunction,
                   "SqlObject::AddComponents, failed to cast to sql object context");
  YVssManager& manager = VssMgr(context);
  try {
    Bind(manager.FindWriterById(GetWriterId())->m_instanceId, nullptr);
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Cannot find Sql Server Writer");
    Trace(CRITICAL, error.GetSummary());
    throw;
  }
  const std::shared_ptr<YWriter> writer = GetWriterNoException(context);
  if (!writer) {
    Trace(CRITICAL, "No writer bound, proceeding in writerless mode");
    return;
  }
  YVssObjectContext* options = SqlContainerContext(context);
  if (!options)
    RaiseBadTarget(__LINE__, kFunction,
                   "SqlObject::AddComponents, failed to cast to vss object context");
  const TQ::YString instance = options->GetObjectOption("SqlRestore", "instanceName", "");

  TQ::YString name = MapComponentName(context);
  if (!instance.empty()) {
    Trace(SQL, "Attempting to restore to an alternate instance with name " + instance);
    name = AlternateInstanceName(name, instance);
    Trace(SQL, "Created new component name of " + name + " for alternate instance");
  }
  bool matched = false;
  for (const auto& component : writer->m_components) {
    if (Utf8icmp(WithoutFirstComponent(component->m_fullPath).c_str(), name.c_str()) != 0) continue;
    AppendBoundComponent(component);
    matched = true;
  }
  // With no bound component every one of the writer's would count as
  // bound, and the other databases would be restored too.
  if (!matched) {
    Trace(CRITICAL, "No component " + name + " offered for restore, none added");
    return;
  }
  YVssObject::AddComponents(context);
}

void YSqlObject::AddRestoreComponent(const Context& context,
                                     const std::shared_ptr<YComponent>& component) {
  static const char kFunction[] = "YSqlObject::AddComponent";
  const auto sql = std::static_pointer_cast<YSqlObjectContext>(context);
  LoadOptionsDocument(sql);
  if (sql->destinationType == YSqlObjectContext::FILE_SYSTEM) {
    Trace(SQL,
          "SqlObject::AddComponent, flat file restore selected, not adding vss components for "
          "restore");
    return;
  }
  if (!sql->instanceName.empty() && sql->newRestorePath.empty())
    Trace(CRITICAL,
          "WARNING: Renaming a restored database without renaming database files may cause "
          "failure.");
  YVssObject::AddComponent(context, component);
  YVssManager& manager = VssMgr(context);

  if (!sql->newDatabaseName.empty()) {
    if (sql->newRestorePath.empty())
      for (const auto& file : sql->databaseFiles) {
        const TQ::YString path = TQ::YUtil::AppendPathSep(file.first, "\\") + file.second;
        if (TQ::YFileUtil::DoesFileExist(path))
          RaiseBadTarget(__LINE__, kFunction, "Cannot restore over in use file: " + path);
      }
    const TQ::YString option = "\"New Component Name\"=\"" + sql->newDatabaseName + "\"";
    Trace(SQL, "SqlObject::AddComponent, Setting alternate restore component " + option);
    manager.SetRestoreOptions(component, option);
  }

  if (!sql->newRestorePath.empty()) {
    // The path comes from the server: folders are made only at a place a
    // restore may write to.
    TQ::YPathConfinement confinement;
    if (const char* why = confinement.Check(sql->newRestorePath, true))
      RaiseBadTarget(__LINE__, kFunction,
                     "Refusing the restore path " + sql->newRestorePath + ": " + why);
    for (const auto& file : sql->databaseFiles) {
      Trace(SQL, "SqlObject::AddComponent, Setting alternate restore path " +
                     TQ::YUtil::AppendPathSep(file.first, "\\") + file.second + " to " +
                     sql->newRestorePath);
      TQ::YFileUtil::CreatePath(sql->newRestorePath, 0, true);
      manager.AddNewTarget(component, file.first, file.second, false, sql->newRestorePath);
    }
  }

  if (!context->m_jobContext->ShouldFinalizeDatabase()) {
    Trace(SQL, "Not finalizing restore for " + component->m_name);
    manager.SetAdditionalRestores(GetWriter(context), component);
  } else {
    Trace(SQL, "Finalizing restore");
  }
}

bool YSqlObject::ProcessFileRenameOperations(IFileRestore::Context& context, YVamHeader& header) {
  static const char kFunction[] = "YSqlObject::ProcessFileRenameOperations";
  auto* sql = dynamic_cast<YSqlObjectContext*>(context->GetObjectContext());
  if (!sql)
    RaiseBadTarget(__LINE__, kFunction,
                   "SqlObject::ProcessFileRenameOperations, failed to cast to sql object context");
  const TQ::YString& target = sql->newRestorePath;
  if (target.empty()) {
    Trace(SQL, "No SQL file rename specified");
    if (!context->m_restoreManager->GetPathRenames().empty())
      Trace(SQL, "Other rename specified for sql files.");
    return YVssObject::ProcessFileRenameOperations(context, header);
  }
  CountRestoredFile(context, header);
  const TQ::YString path = header.GetFilePath(0);
  const TQ::YString name = TQ::YUtil::GetFileFromPath(path, "\\");

  {
    std::lock_guard<std::mutex> lock(sql->partialFilesLock);
    const auto old = sql->partialFiles.find(TQ::YUtil::Lowerify(path));
    if (old != sql->partialFiles.end()) {
      const TQ::YString key = TQ::YUtil::Lowerify(TQ::YUtil::AppendPathSep(target, "\\") + name);
      if (key.compare(old->first) != 0) {
        // Spliced, so that a range being rewritten keeps its place.
        YSqlObjectContext::Ranges& moved = sql->partialFiles[key];
        moved.clear();
        moved.splice(moved.end(), old->second);
        sql->partialFiles.erase(old);
      }
    }
  }

  if (header.GetFileAttributesW() & kDirectory) return false;
  Trace(SQL, "Redirecing file due to rename from " + name + " to " + target);
  // Header paths come from the store: the file must land below the new
  // path under a name that is one name.
  const char* why = TQ::YPathConfinement::IsPlainName(name) ? nullptr : "no single file name";
  if (!why && !header.RelocateFilePaths(path, target, true)) why = "not relocated";
  if (!why) {
    TQ::YPathConfinement confinement;
    confinement.AddRoot(target);
    why = confinement.Check(header.GetFilePath(0));
  }
  if (why)
    RaiseBadTarget(__LINE__, kFunction, "Refusing to place " + path + " in " + target + ": " + why);
  return true;
}

void YSqlObject::AddRestoreRoots(const Context& context, std::vector<TQ::YString>& roots) {
  auto* sql = dynamic_cast<YSqlObjectContext*>(context.get());
  if (!sql) return;
  if (!sql->newRestorePath.empty()) {
    roots.push_back(sql->newRestorePath);
    return;
  }
  // In place for another instance: the bound component is the target
  // instance's, which the writer may not report yet; the files go where
  // it reports this database's own.
  const std::shared_ptr<YWriter> writer =
      sql->instanceName.empty() ? nullptr : GetWriterNoException(context);
  if (!writer) return;
  const TQ::YString name = MapComponentName(context);
  YComponent own;
  own.m_logicalPath = TQ::YUtil::RemovePathSep(TQ::YUtil::RemoveFileFromPath(name, "\\"), "\\");
  own.m_name = TQ::YUtil::GetFileFromPath(name, "\\");
  for (const TQ::YString& folder : VssMgr(context).ComponentFolders(*writer, own))
    roots.push_back(folder);
}
