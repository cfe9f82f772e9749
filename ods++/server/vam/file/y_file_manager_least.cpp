/*
 * Counts submitted files and ends the base manager's queue, without making entries or starting
 * threads. A submission checks the object's cancellation, then the queue's abort state;
 * destruction aborts the queue with a cancellation.
 */
#include "ods++/server/vam/file/y_file_manager_least.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/file/y_file_manager_least.cpp";

// The cancellation that ends a manager that is destroyed.
TQ::YError Cancellation() {
  return TQ::YError(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, 0, "", "", VamDriver());
}

}  // namespace

YFileBackupManager::~YFileBackupManager() {
  try {
    YFileManager::Abort(Cancellation());
  } catch (const TQ::YError&) {
  }
}

void YFileBackupManager::SubmitFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor,
                                    const TQ::YString& path, const uint64_t& size,
                                    uint32_t attributes, bool root, uint32_t kind, bool flag,
                                    uint32_t number) {
  // Counted before the checks, so a submission that then throws is included: two accepted files
  // and one cancelled give 3.
  ++m_submittedCount;
  if (m_objectContext) m_objectContext->CheckCancel();
  if (m_dispatchQueue.IsAborted())
    TQ::YRaise(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YFileBackupManager::SubmitFile", VamDriver());
}

void YFileBackupManager::Deinitialize() {
  // Traced before the base call, which may throw, so the total is reported either way.
  if (TQ::ClassTraceOn(VAM))
    Msg(VAM, "Deinitializing file backup manager, total submitted %s",
        TQ::YUtil::NumberToString(GetSubmittedCount()).c_str());
  YFileManager::Deinitialize();
}
