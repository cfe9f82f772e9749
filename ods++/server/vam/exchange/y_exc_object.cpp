/*
 * Carries one Exchange database through a VSS backup. BackupInitialize queries the shell and
 * stores the database's file and log places in the object context, from which the container later
 * writes its XML. AddComponentIncludes sorts files into backup and exclude lists by snapshot mode,
 * and PostSnap verifies the data when the container asks for it. The mode comes from whichever
 * manager VssMgr picks, the database's own or the shared one.
 */
#include "ods++/server/vam/exchange/y_exc_object.h"

#include <strings.h>

#include "mgd/y_power_shell.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/exchange/y_exc_container.h"
#include "ods++/server/vam/exchange/y_exc_object_context.h"
#include "ods++/server/vam/vss/vss_file_descriptor.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_volume.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/exchange/y_exc_object.cpp";
constexpr uint32_t kNotOneDatabase = 5125;
constexpr uint32_t kCircularLogging = 5127;

// False for a context without a running job, as when only filters are being built.
bool HasTask(const YObjectBase::Context& context) {
  return context && context->m_jobContext && context->m_jobContext->IsTaskPresent();
}

bool LogOnly(YVssManager& manager) {
  const auto mode = manager.GetSnapMode();
  return mode == YVssManager::SNAP_MODE_INCREMENTAL || mode == YVssManager::SNAP_MODE_DIFFERENTIAL;
}

bool IsLogSpec(const TQ::YString& fileSpec) {
  const size_t length = fileSpec.size();
  // The length test keeps the pointer inside the string. "E00.LOG" has 7 characters, so the
  // comparison starts at index 3 and matches whatever the case.
  return length >= 4 && strcasecmp(fileSpec.c_str() + length - 4, ".log") == 0;
}

}  // namespace

YExcObject::YExcObject(const std::shared_ptr<YObject>& parent,
                       const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info) {}

YExcObject::~YExcObject() {}

// Goes straight to YObjectBase, passing over the YVssObject level.
void YExcObject::LoadObjectXml(const Context& context) { YObjectBase::LoadObjectXml(context); }

YVssManager& YExcObject::VssMgr(const Context& context) {
  if (!HasPerObjectSnapshot()) return YVssObject::VssMgr(context);
  return PerObjectVssMgr(context);
}

// Backup.

void YExcObject::BackupInitialize(const Context& context) {
  if (HasTask(context)) {
    const auto excContext = std::static_pointer_cast<YExcObjectContext>(context);
    const std::shared_ptr<YWriter> writer = GetWriter(context);
    // The writer lists the components of all its databases, so only those bound to this object are
    // queried. An error here keeps the base step from running.
    for (const auto& component : writer->m_components)
      if (IsBoundComponent(component)) ReadyForBackup(excContext, component);
  }
  YVssObject::BackupInitialize(context);
}

void YExcObject::ReadyForBackup(const ExcContext& context, const ComponentPtr& component) {
  // A component that cannot be selected returns before any query and leaves the context's paths as
  // they are.
  if (!component->m_selectableForBackup) return;
  try {
    YMgd::YPowerShell& runner = *context->powerShell.Get();
    // The override picks the cmdlet for the kind of database and raises unless exactly one result
    // came back, so row 0 exists for the reads below.
    GetStatus(runner, component->m_name);
    // Circular logging lets Exchange reuse log files, so a backup of logs alone could miss
    // changes. This is refused before any path is stored.
    if (LogOnly(VssMgr(context)) && runner.GetProperty("CircularLoggingEnabled", 0) == "True")
      TQ::YRaise(CRITICAL, kCircularLogging, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YExcObject::ReadyForBackup", VamDriver());
    // The container's AppendExchangeMetadata reads these fields. From "D:\Db\Sales.edb" the
    // edbPath below becomes "D:\Db".
    context->edbFilePath = runner.GetProperty("EdbFilePath", 0);
    context->logFolderPath = runner.GetProperty("LogFolderPath", 0);
    context->logFilePrefix = runner.GetProperty("LogFilePrefix", 0);
    // The folder without its closing separator, as Exchange writes folders.
    context->edbPath = TQ::YUtil::RemoveFileFromPath(context->edbFilePath, "\\").TrimRight('\\');
    Trace(CRITICAL, "Set EDB File path " + context->edbFilePath);
    Trace(CRITICAL, "Set EDB path " + context->edbPath);
    Trace(CRITICAL, "Set LOG Folder path " + context->logFolderPath);
    Trace(CRITICAL, "Set LOG File prefix " + context->logFilePrefix);
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, TQ::YString(" Error readying Exchange mailbox database for backup ") +
                        (component ? "1 " : "0 ") + error.GetSummary());
    throw;
  }
}

void YExcObject::AddComponentIncludes(const Context& context, const ComponentPtr& component) {
  const bool task = HasTask(context);
  // Without a task the snapshot mode is not asked for, and every descriptor goes to the backup
  // list.
  const bool logOnly = task && LogOnly(VssMgr(context));
  for (const auto& descriptor : component->m_fileDescriptors) {
    const TQ::YString& path = descriptor->GetPath();
    const TQ::YString& fileSpec = descriptor->GetFileSpec();
    Trace(VAM_EXCHANGE, "AddComponentIncludes: " + path + " (" + fileSpec + "), " +
                            descriptor->GetMountPath() + ", " + descriptor->GetVolumeGuid() + " [" +
                            descriptor->GetVolume().GetPrimaryMountPath() + "]");
    // In incremental or differential mode "E00*.log" is backed up, while "Sales.edb" goes to the
    // exclude list and is not merely passed over.
    if (logOnly && !IsLogSpec(fileSpec)) {
      Trace(VAM_EXCHANGE,
            "YExcObject::AddComponentIncludes Exclude [SNAP_INC||SNAP_DIFF, .log]: Path: " + path +
                " | FileSpec: " + fileSpec);
      context->m_filesToExclude.push_back(descriptor);
      continue;
    }
    if (!logOnly)
      Trace(VAM_EXCHANGE, task ? "[following is because of real job]"
                               : "[following is because of BuildFilters()]");
    Trace(VAM_EXCHANGE,
          "YExcObject::AddComponentIncludes Backup [SNAP_INC||SNAP_DIFF, .log]: Path: " + path +
              " | FileSpec: " + fileSpec);
    context->m_filesToBackup.push_back(descriptor);
  }
}

bool YExcObject::ReportRemovedFile(const Context& context, const YVamDatabase::YFileRecord& record,
                                   RemoveReason reason) {
  // Only incremental mode stops here; a differential backup still takes the base step, although
  // LogOnly treats both modes alike.
  if (VssMgr(context).GetSnapMode() == YVssManager::SNAP_MODE_INCREMENTAL) return false;
  return YVssObject::ReportRemovedFile(context, record, reason);
}

void YExcObject::PostSnap(const Context& context) {
  const std::shared_ptr<YWriter> writer = GetWriter(context);
  for (const auto& component : writer->m_components) {
    if (!IsBoundComponent(component)) continue;
    // A parent of another type gives null, and verification is then skipped.
    auto* container = dynamic_cast<YExcContainer*>(GetParentObject().get());
    if (container && container->GetValidateDatabaseOnBackup())
      VerifyDataIntegrity(std::static_pointer_cast<YExcObjectContext>(context), component);
  }
  // Runs last, so an error from verification keeps the base step from being reached.
  YVssObject::PostSnap(context);
}

// Both GetStatus overrides end here. The results stay in the runner, where the caller reads them,
// so no other command may run in between.
void YExcObject::RunStatusQuery(YMgd::YPowerShell& runner, const char* command,
                                const TQ::YString& identity) {
  runner.AddCommand(command);
  runner.AddParameter("-Identity", identity);
  runner.AddParameter("-Status", TQ::YString());
  runner.Execute();
  if (runner.GetResultsCount() != 1)
    TQ::YRaise(CRITICAL, kNotOneDatabase, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YExcObject::GetStatus", VamDriver());
}
