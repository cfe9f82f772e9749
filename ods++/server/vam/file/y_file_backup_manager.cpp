#include "ods++/server/vam/file/y_file_backup_manager.h"

#include <typeinfo>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/core/y_error.h"
#include "sup++/thread/y_thread.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/file/y_file_backup_manager.cpp";
constexpr const char kStreamName[] = "File backup stream";

}  // namespace

YFileBackupManager::YFileBackupManager() : YFileManager("YFileBackupManager") {}

YFileBackupManager::~YFileBackupManager() { AbortAtDestruction(); }

void YFileBackupManager::Trace(uint32_t level, const TQ::YString& text) {
  if (!TQ::ClassTraceOn(level)) return;
  Msg(level, "%s %s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text.c_str());
}

void YFileBackupManager::InitializeQueues() {
  m_totalSubmitted = 0;
  uint32_t count =
      m_objectContext
          ? m_objectContext->GetObjectOptionNumber("File", "DispatchCount", kDefaultDispatchCount)
          : kDefaultDispatchCount;
  if (count == 0) count = 1;
  Trace(VAM_FILEM, "Initializing file queues with entry count " + TQ::YUtil::NumberToString(count));
  for (uint32_t i = 0; i < count; ++i)
    m_dispatchQueue.PutFreeEntry(std::make_shared<YFileBackupEntry>(), true);
}

void YFileBackupManager::StartStreams() {
  if (m_streamCount == 0) m_streamCount = 1;
  // The object outlives its context, which owns this manager; the threads
  // hold it anyway, since they may still be ending when the context goes.
  const std::shared_ptr<YObject> object = m_objectContext ? m_objectContext->m_object : nullptr;
  if (!object)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YFileBackupManager::StartStreams", "No object to back up", VamDriver());
  for (uint32_t i = 0; i < m_streamCount; ++i) {
    Trace(VAM_FILEM, "Starting backup stream " + TQ::YUtil::NumberToString(i));
    auto context = std::make_shared<YFileBackupContext>(TakeStreamNumber(), this, m_objectContext,
                                                        &m_dispatchQueue);
    auto thread = std::make_shared<TQ::YThread>(
        [object, context] { static_cast<IFileBackup&>(*object).ProcessFileQueue(context); },
        kStreamName);
    m_streamThreads.AddThread(thread, true);
  }
}

void YFileBackupManager::SubmitFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor,
                                    const TQ::YString& path, const uint64_t& size,
                                    uint32_t attributes, bool backupParentFolders, uint32_t kind,
                                    bool isFolder, uint32_t openOptions) {
  const std::shared_ptr<YFileEntry> taken = m_dispatchQueue.GetFreeEntry(true);
  ++m_totalSubmitted;
  try {
    if (m_objectContext) m_objectContext->CheckCancel();
  } catch (const TQ::YError&) {
    // The entry stays in circulation for whoever ends the queue.
    m_dispatchQueue.PutFreeEntry(taken, true);
    throw;
  }
  auto* entry = static_cast<YFileBackupEntry*>(taken.get());
  entry->m_descriptor = descriptor;
  entry->m_path = path;
  entry->m_size = size;
  entry->m_attributes = attributes;
  entry->m_backupParentFolders = backupParentFolders;
  entry->m_kind = kind;
  entry->m_isFolder = isFolder;
  entry->m_openOptions = openOptions;
  m_dispatchQueue.PutUsedEntry(taken, false);
}

void YFileBackupManager::Deinitialize() {
  Trace(VAM_FILEM, "Deinitializing file backup manager, total submitted " +
                       TQ::YUtil::NumberToString(GetTotalSubmitted()));
  YFileManager::Deinitialize();
}
