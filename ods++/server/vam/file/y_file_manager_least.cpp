#include "ods++/server/vam/file/y_file_manager_least.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/y_object_context_base.h"

void YFileBackupManager::SubmitFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor,
                                    const TQ::YString& path, const uint64_t& size,
                                    uint32_t attributes, bool root, uint32_t kind, bool flag,
                                    uint32_t number) {
  ++m_submittedCount;
  if (m_context) m_context->CheckCancel();
  if (IsCancelled())
    TQ::YRaise(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, __LINE__,
               "ods++/server/vam/file/y_file_manager_least.cpp", "YFileBackupManager::SubmitFile",
               VamDriver());
}
