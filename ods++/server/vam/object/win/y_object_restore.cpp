// The Windows object's restore side: reboot-time operations, temporary
// paths, and the guard against a second restore before the machine has
// carried out what the first one left for the next boot.
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/power.h"
#include "platform/registry_security.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/object/win/y_object_restore.cpp";
constexpr uint32_t kRebootPending = 0x2;
constexpr uint32_t kRestoredSinceBoot = 5116;

bool IsWinpeMode() {
  TQ::YGlobal* global = SvcGetGlobal();
  return global && global->GetWinpeUtil().IsWinpeMode();
}

// The product's key, as the guard reads it and as the record writes it.
TQ::YString RestoreStateKey(const char* spelling) { return TQ::YString(spelling).ExpandMacros(); }

}  // namespace

void YObject::RestoreBegin(const Context& context) {
  CheckRestoreSuccessful(context);
  YObjectBase::RestoreBegin(context);
}

void YObject::RestoreClose_Successful(const Context& context, uint32_t& status) {
  YObjectBase::RestoreClose_Successful(context, status);
  if (context->m_pendingRenames.GetLastCommittedCount() != 0 || context->m_restoreRebootPending)
    status |= kRebootPending;
  if (status & kRebootPending) LogRestoreSuccessful(context);
}

void YObject::RestoreClose_Fail(const Context& context, uint32_t& status) {
  YObjectBase::RestoreClose_Fail(context, status);
  Trace(VAM, "Failed to restore object " + GetLogDisplayName());
  for (const TQ::YString& path : context->m_tempPaths) {
    Trace(VAM, "Removing temporary path " + path);
    try {
      TQ::YFileUtil::DeleteDirectory(path, false);
    } catch (const TQ::YError&) {
      // Traced where it was raised; the next path is still tried.
    }
  }
}

void YObject::FinalizeRestore(const Context& context) {
  Trace(VAM, "Finalizing restore for object " + GetLogDisplayName());
  try {
    RemoveTemporaryPathsAtReboot(context);
    CommitPendingOperations(context);
    YObjectBase::FinalizeRestore(context);
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Failed to finalize restore for object " + GetLogDisplayName() + " " +
                        error.GetSummary());
    context->m_pendingRenames.Rollback();
    throw;
  }
}

void YObject::RemoveTemporaryPathsAtReboot(const Context& context) {
  context->m_pendingRenames += context->m_tempPaths;
}

void YObject::CommitPendingOperations(const Context& context) {
  context->m_pendingRenames.Commit();
}

void YObject::LogRestoreSuccessful(const Context& context) {
  if (IsWinpeMode()) return;
  try {
    TQ::YRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, RestoreStateKey("SOFTWARE\\$mfg$\\$product$"), 0,
               platform::KEY_ALL_ACCESS);
    key.SetValueQWORD(TQ::YString(GetPath()), SvcGetTime());
    key.Close();
  } catch (const TQ::YError& error) {
    Trace(VAM, "Could not save restore state " + error.GetSummary());
  }
}

void YObject::CheckRestoreSuccessful(const Context& context) {
#if KT_VAM_WINVER >= 0x600
  if (IsWinpeMode()) return;
  bool refuse = false;
  TQ::YRegistry key;
  try {
    key.Create(HKEY_LOCAL_MACHINE, RestoreStateKey("SOFTWARE\\$mfgRegistry$\\$productRegistry$"), 0,
               platform::KEY_ALL_ACCESS);
    const uint64_t now = SvcGetTime();
    const uint64_t up = platform::GetTickCount64() / 1000;
    const uint64_t restored = key.GetValueQWORD(TQ::YString(GetPath()));
    refuse = now - up < restored;
  } catch (const TQ::YError&) {
    // No key or no value: the object was never restored with work left.
  }
  try {
    key.Close();
  } catch (const TQ::YError&) {
  }
  if (refuse)
    TQ::YRaise(CRITICAL, kRestoredSinceBoot, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YObject::CheckRestoreSuccessful", VamDriver());
#endif
}
