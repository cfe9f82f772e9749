/*
 * Adds a fixed table of system folders to what the base class backs up and lets chosen files fail
 * to open without ending the backup. BackupFileOpen goes through the virtual OpenForBackup; on an
 * error it asks IsFailureTolerated, which compares the file with a second table. Both tables come
 * from SysStateTables.
 */
#include "ods++/server/vam/sysstate/y_sys_file_object.h"

#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/sysstate/sys_state_tables.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

YSysFileObject::YSysFileObject(const std::shared_ptr<YObject>& parent,
                               const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info) {}

YSysFileObject::~YSysFileObject() {}

uint32_t YSysFileObject::GetRestoreOrder() { return SYSTEM_FILES_RESTORE_ORDER; }

void YSysFileObject::BackupInitialize(const Context& context) {
  for (const YFileSpecRecord& row : SysStateTables().systemFilesToBackup)
    AddFileToBackup(context, row.directory, row.fileSpec, row.recursive);
  YVssObject::BackupInitialize(context);
}

uint32_t YSysFileObject::OpenForBackup(const StreamContext& context, const Entry& entry,
                                       uint32_t attributes, const TQ::YString& path) {
  return IFileBackup::BackupFileOpen(context, entry, attributes, path);
}

uint32_t YSysFileObject::BackupFileOpen(const StreamContext& context, const Entry& entry,
                                        uint32_t attributes, const TQ::YString& path) {
  try {
    return OpenForBackup(context, entry, attributes, path);
  } catch (const TQ::YError&) {
    if (IsFailureTolerated(context, path)) return FILE_FAILED;
    // Still the open's own error, since IsFailureTolerated keeps a failed path lookup to itself.
    throw;
  }
}

bool YSysFileObject::IsFailureTolerated(const StreamContext& context, const TQ::YString& path) {
  // Only after a failed open: the table is a row or two, the match cheap.
  TQ::YString original;
  try {
    // The open used a snapshot path, while the table rows name the original folders, so the path
    // is mapped back before matching.
    original = GetVssManager(context).GetOriginalPath(path);
  } catch (const TQ::YError&) {
    return false;  // the open's own error is the one to report
  }
  for (const YFileSpecRecord& row : SysStateTables().filesWithErrorsIgnored) {
    const TQ::YString rowText = row.directory + " (" + row.fileSpec + ")";
    Trace(BKP_FILE, "Checking if " + path + " (" + original + ") matches filespec: " + rowText);
    TQ::YFileDescriptor descriptor;
    descriptor.Initialize(row.directory, row.fileSpec, row.recursive, false);
    // The first matching row settles it; with an empty table no failure is tolerated.
    if (descriptor.CheckMatch(original)) {
      Trace(BKP_FILE, "Ignoring error on file matched to filespec: " + rowText);
      return true;
    }
  }
  return false;
}
