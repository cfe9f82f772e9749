/*
 * Wraps the base restore steps in a stop and a start of the ntfrs service. RestoreBegin stops the
 * service, writes BurFlags unless the job is authoritative, and then runs the base step;
 * RestoreEnd runs the base step first and starts the service last. The service calls return a
 * status that Check turns into a TQ::YError, and each helper catches that error itself, so the
 * order of steps does not depend on their success.
 */
#include "ods++/server/vam/sysstate/y_frs_object.h"

#include <cstdint>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/vss/vss_com.h"
#include "platform/registry.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_registry.h"
#include "sup/service/service_functions.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_service.h"

namespace {

const char kSource[] = "ods++/server/vam/sysstate/y_frs_object.cpp";
const char kService[] = "ntfrs";
const char kStartupKey[] =
    "System\\CurrentControlSet\\Services\\NtFrs\\Parameters\\Backup/Restore\\Process at Startup";
// 210 is 0xD2, the BurFlags value for a non-authoritative restore.
constexpr uint32_t kNonAuthoritative = 210;

// A non-zero status of the service request as a TQ::YError.
void Check(uint32_t status, uint32_t line, const char* function) {
  if (status != 0)
    TQ::YRaise(CRITICAL, status, TQ::YERROR_KIND_STATUS, line, kSource, function, VamDriver());
}

}  // namespace

YFrsObject::YFrsObject(const std::shared_ptr<YObject>& parent,
                       const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info) {}

YFrsObject::~YFrsObject() {}

void YFrsObject::RestoreBegin(const Context& context) {
  if (!VssIsWinpeMode()) {
    StopFrs();
    if (context->m_jobContext->ShouldAuthoritativeRestore()) {
      Trace(VAM_FRS, "Performing authoritative restore of frs shares");
    } else {
      Trace(VAM_FRS, "Performing non-authoritative restore of frs shares");
      // The service reads BurFlags when it starts, so the value has to be in place before
      // RestoreEnd starts it again.
      MarkNonAuthoritativeRestore();
    }
  }
  YVssObject::RestoreBegin(context);
}

void YFrsObject::RestoreEnd(const Context& context) {
  YVssObject::RestoreEnd(context);
  // Needs no WinPE test around it, because StartFrs makes its own.
  StartFrs();
}

void YFrsObject::StopFrs() {
  if (VssIsWinpeMode()) return;
  Trace(VAM_FRS, "Stopping ntfrs service");
  try {
    Check(SvcStopService("", kService), __LINE__, "YFrsObject::StopFrs");
  } catch (const TQ::YError& error) {
    // The error ends here, so RestoreBegin goes on to the BurFlags step even when the service
    // could not be stopped.
    Trace(CRITICAL, "Failed to stop ntfrs service " + error.GetSummary());
  }
}

void YFrsObject::StartFrs() {
  if (VssIsWinpeMode()) return;
  Trace(VAM_FRS, "Starting ntfrs service");
  try {
    // The function layer's start takes any stopped service for running
    // while the agent's own program runs, which here it always does.
    uint32_t sent = 0;
    Check(SvcExtStartWindowsService("", kService, &sent), __LINE__, "YFrsObject::StartFrs");
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Failed to start ntfrs service " + error.GetSummary());
  }
}

void YFrsObject::MarkNonAuthoritativeRestore() {
  if (VssIsWinpeMode()) return;
  Trace(VAM_FRS, "Marking BurFlags for non-authoritative restore");
  try {
    TQ::YRegistry key(HKEY_LOCAL_MACHINE, kStartupKey);
    key.SetValueDWORD("BurFlags", kNonAuthoritative);
    Trace(VAM_FRS, "Successfully marked BurFlags for non-authoritative restore");
  } catch (const TQ::YError& error) {
    Trace(CRITICAL,
          "Failed to update BurFlags for non-authoritative restore " + error.GetSummary());
  }
}
