// The backup road of an object: the job-start step, the open that creates
// the file index and starts the object thread, the thread's body, the
// object XML and part sizes, and the two closes.
#include <tinyxml.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace {

// The characters a file name cannot hold.
const char kNameCharacters[] = "/\\:*?\"<>";
// A document this long or longer is not traced.
constexpr size_t kDumpLimit = 16384;
constexpr uint64_t kLargeFileSize = 1073741824;
constexpr uint32_t kLargeFilePartSize = 26214400;
constexpr uint32_t kDefaultFilePartSize = 1048576;
// The warning's message number: the bad-argument status, whose text the
// server has.
constexpr uint32_t kOptionsDoNotParse = 36;

TQ::YString Decimal(uint64_t value) { return TQ::YUtil::NumberToString(value); }

TQ::YString Encoded(TQ::YString text) { return text.UrlEncode(kNameCharacters); }

bool Holds(const YObjectBase::Descriptors& list, const YObjectBase::Descriptor& descriptor) {
  return std::any_of(list.begin(), list.end(), [&](const YObjectBase::Descriptor& entry) {
    return entry == descriptor || *entry == *descriptor;
  });
}

}  // namespace

void YObjectBase::MergeMountPoints(const Context& context) {
  Descriptors additions, removals, exclusions;
  Trace(VAM,
        "Checking " + Decimal(context->m_filesToBackup.size()) + " descriptors for mount points.");
  for (const Descriptor& descriptor : context->m_filesToBackup) {
    context->CheckCancel();
    CheckDescriptorForMountPoint(context, descriptor, additions, removals);
  }
  Trace(VAM, "Checking " + Decimal(context->m_filesToExclude.size()) +
                 " exclude descriptors for mount points.");
  for (const Descriptor& descriptor : context->m_filesToExclude) {
    context->CheckCancel();
    CheckDescriptorForMountPoint(context, descriptor, exclusions, removals);
  }
  if (!additions.empty())
    Trace(VAM, "Added " + Decimal(additions.size()) + " new descriptors to back up.");
  if (!exclusions.empty())
    Trace(VAM, "Added " + Decimal(exclusions.size()) + " new descriptors to exclude.");
  for (const Descriptor& descriptor : additions) {
    if (Holds(context->m_filesToBackup, descriptor))
      Trace(VAM, "Duplicate descriptor happily ignored: " + TQ::YString(*descriptor));
    else
      context->m_filesToBackup.push_back(descriptor);
  }
  context->m_filesToBackup.remove_if(
      [&](const Descriptor& descriptor) { return Holds(removals, descriptor); });
  context->m_filesToExclude.insert(context->m_filesToExclude.begin(), exclusions.begin(),
                                   exclusions.end());
}

void YObjectBase::BackupInitialize(const Context& context) {
  MergeMountPoints(context);
  // The job that only builds file-system filters has no task and no use
  // for the selection filter.
  if (context->m_jobContext->IsTaskPresent()) {
    context->m_pathFilter.Add(context->m_filesToExclude, true);
    context->m_pathFilter.Add(context->m_filesToBackup, false);
  }
}

void YObjectBase::CheckDescriptorForMountPoint(const Context& context, const Descriptor& descriptor,
                                               Descriptors& additions, Descriptors& removals) {}

TQ::YGuid YObjectBase::BackupOpen(const Context& context, const TQ::YGuid& serverGuid,
                                  const TQ::YString& objectName, const TQ::YString& options) {
  Trace(VAM_OBJECT, "Backup open for object " + GetLogDisplayName());
  context->m_fileIndexPrefix = objectName;
  // The server's name is encoded too, so that no name places the index
  // outside the database folder.
  const TQ::YString indexName =
      Encoded(objectName) + " - " + Encoded(context->m_object->GetDisplayName());
  YJobWarningQueue* warnings = &context->m_jobContext->m_warningQueue;
  context->m_fileIndex = std::make_shared<YVamDatabase>(
      indexName,
      [warnings](const TQ::YString& text) { warnings->AddDatabaseCorruptWarning(text); });
  if (context->m_fileIndex->IsDatabasePathMoved()) {
    const TQ::YString folder = TQ::YUtil::RemoveTrailingSlash(
        TQ::YUtil::RemoveFileFromPath(context->m_fileIndex->GetDatabasePath(), "\\"));
    context->m_pathFilter.Add(std::make_shared<TQ::YFileDescriptor>(folder, "*", true, false), true,
                              TQ::YNullable<bool>(false));
  }
  const TQ::YString optionsError = context->LoadOptionsXml(options);
  if (!optionsError.empty()) {
    // The backup goes on with the default options; the server is told
    // that the user's options (exclusions among them) were not applied.
    const TQ::YString text = "Options XML for '" + GetLogDisplayName() +
                             "' does not parse: " + optionsError + "; the default options apply";
    Trace(CRITICAL, text);
    context->m_jobContext->m_warningQueue.AddWarning(kOptionsDoNotParse, text);
  }
  context->m_headerManager.Initialize(context.get());
  YPiecesBackupManager* pieces = context->m_piecesManager.Cast<YPiecesBackupManager>();
  const TQ::YGuid result = pieces->Initialize(context.get(), serverGuid);
  const uint32_t streamCount =
      context->GetObjectOptionNumber("File", "StreamCount", m_objectInfo->m_streamCount);
  context->m_fileManager->Initialize(context.get(), streamCount, m_objectInfo->m_allowFileFailures);
  pieces->StartWatchdog();
  Trace(VAM_OBJECT, "Starting main object data thread");
  context->m_isOpen = true;
  StartObjectThread(context, &YObjectBase::ObjectGetData);
  Trace(VAM_OBJECT, "Object fully opened for backup");
  return result;
}

void YObjectBase::ObjectGetData(Context context) {
  try {
    Trace(VAM_OBJECT, "Backup thread starting for object '" + GetLogDisplayName() + "'");
    YPiecesBackupManager* pieces = context->m_piecesManager.Cast<YPiecesBackupManager>();
    pieces->WaitForCommit();
    LoadObjectXml(context);
    BackupFiles(context);
    context->CheckCancel();
    Trace(VAM_OBJECT, "Backup thread ending for object '" + GetLogDisplayName() + "'");
    context->m_fileManager->Deinitialize();
    pieces->Flush();
    InitializeObjectXml(context);
    PopulateObjectXml(context);
    SaveObjectXml(context);
    pieces->Finalize(context->m_headerManager.GetNextSequenceId());
    context->m_headerManager.EndOfData();
  } catch (TQ::YError& error) {
    context->DeinitializeManagers(error);
    Trace(VAM_OBJECT, "Backup thread for object '" + GetLogDisplayName() +
                          "' terminating with error " + error.GetSummary());
    context->m_cancelled = true;
    throw;
  }
}

namespace {

// The document with one tab a level, when short enough to trace.
void DumpDocument(const std::function<void(const TQ::YString&)>& trace, const TQ::YString& heading,
                  const TiXmlDocument& document) {
  TiXmlPrinter printer;
  printer.SetIndent("\t");
  document.Accept(&printer);
  if (printer.Size() < kDumpLimit) trace(heading + "\n" + printer.CStr());
}

}  // namespace

void YObjectBase::LoadObjectXml(const Context& context) {
  const TQ::YString name = GetLogDisplayName();
  Trace(VAM_OBJECT, "Loading object XML for '" + name + "'");
  if (!context->m_objectXml.RootElement()) {
    if (context->m_piecesManager->ParseObjectXml(context->m_objectXml)) {
      Trace(VAM_OBJECT, "Loaded existing object XML for " + name);
    } else {
      Trace(VAM_OBJECT, "No XML doc for '" + name + "' initializing");
      InitializeObjectXml(context);
    }
  } else {
    Trace(VAM_OBJECT, "Object document has been loaded previously");
  }
  const auto detail = [this](const TQ::YString& text) { Trace(VAM_OBJECT_DETAIL, text); };
  if (TQ::ClassTraceOn(VAM_OBJECT_DETAIL))
    DumpDocument(detail, "Object XML for '" + name + "':", context->m_objectXml);
  if (context->m_jobContext->IsModeRestore()) {
    for (TiXmlElement* option : context->QueryObjectOptions("RenamePath")) {
      const char* isFolder = option->Attribute("isFolder");
      const char* target = option->Attribute("Target");
      const char* source = option->Attribute("Source");
      RestorePathRename(context, source ? source : "", target ? target : "",
                        isFolder ? TQ::YUtil::StringToNumber<bool>(isFolder, false) : false);
    }
    if (TQ::ClassTraceOn(VAM_OBJECT_DETAIL))
      DumpDocument(detail, "Options XML for '" + name + "':", context->m_optionsXml);
  }
  context->m_largeFileSize =
      context->GetObjectOptionNumber64("PartSize", "LargeFileSize", kLargeFileSize);
  context->m_largeFilePartSize =
      context->GetObjectOptionNumber("PartSize", "LargeFilePartSize", kLargeFilePartSize);
  context->m_defaultFilePartSize =
      context->GetObjectOptionNumber("PartSize", "DefaultFilePartSize", kDefaultFilePartSize);
}

void YObjectBase::BackupFiles(const Context& context) {
  BackupFileDescriptors(context, context->m_filesToBackup);
}

void YObjectBase::BackupClose(const Context& context) {}

void YObjectBase::BackupClose_Successful(const Context& context, const TQ::YGuid& commitGuid,
                                         uint64_t sequenceId) {
  Trace(VAM_OBJECT, "Backup close successful " + GetLogDisplayName());
  if (!context->m_isOpen) return;
  BackupClose(context);
  context->PerformanceDump(PERFORMANCE);
  context->m_isOpen = false;
  // Without a commit the thread still waits for the first one and has sent
  // nothing: the close ends the wait, and the thread's cancellation error
  // is this close's.
  if (!context->m_piecesManager.Cast<YPiecesBackupManager>()->IsCommitEstablished())
    context->m_cancelled = true;
  context->m_objectThread.Stop();
  context->m_objectThread.CheckRunError();
  context->m_piecesManager.Cast<YPiecesBackupManager>()->Commit(commitGuid, sequenceId);
  context->Deinitialize();
}

void YObjectBase::BackupClose_Fail(const Context& context) {
  Trace(VAM_OBJECT, "Backup close fail " + GetLogDisplayName());
  if (!context->m_isOpen) return;
  BackupClose(context);
  context->PerformanceDump(PERFORMANCE);
  context->m_isOpen = false;
  context->m_cancelled = true;
  TQ::YError cancelled(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, 0, "", "", VamDriver());
  context->DeinitializeManagers(cancelled);
  context->m_objectThread.Stop();
  context->Deinitialize();
}
