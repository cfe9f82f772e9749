/*
 * Guards restores of the directory database and otherwise leaves the work to the generic writer
 * object. The same check runs twice in a restore: after the components are added, and again before
 * the pieces are written. Files are opened for writing in place.
 */
#include "ods++/server/vam/sysstate/y_acd_object.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/win_util.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/sysstate/y_acd_object.cpp";
constexpr uint32_t kRestoreOrder = 7500;
constexpr uint32_t kDirectoryServiceRunning = 3128;

}  // namespace

YAcdObject::YAcdObject(const std::shared_ptr<YObject>& parent,
                       const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info) {}

YAcdObject::~YAcdObject() {}

uint32_t YAcdObject::GetRestoreOrder() { return kRestoreOrder; }

void YAcdObject::AddComponents(const Context& context) {
  // The base runs first, so in a restore the components are already added when the refusal is
  // thrown.
  YVssObject::AddComponents(context);
  if (context->m_jobContext->IsModeRestore()) RefuseOutsideRestoreMode(context);
}

void YAcdObject::RestorePieces(const Context& context) {
  // Checked before the base call, so that a refusal comes before any piece is restored.
  RefuseOutsideRestoreMode(context);
  YVssObject::RestorePieces(context);
}

void YAcdObject::RefuseOutsideRestoreMode(const Context& context) {
  // Restoring under a running directory service would be overwritten by
  // replication or corrupt the live database.
  if (!GetWriterNoException(context) || TQ::YWinUtil::IsActiveDirectoryRestoreMode()) return;
  // Raised and caught on the spot so that the summary reaches the trace before the error goes on
  // to the caller. The name given is AddComponents even when RestorePieces made the call.
  try {
    TQ::YRaise(VAM_EXC, kDirectoryServiceRunning, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YAcdObject::AddComponents", VamDriver());
  } catch (const TQ::YError& error) {
    Trace(VAM_EXC, error.GetSummary());
    throw;
  }
}

void YAcdObject::RestoreFileOpen(IFileRestore::Context& context, const TQ::YString& path,
                                 YVamHeader& header) {
  RestoreFileOpenInPlace(context, path, header);
}
