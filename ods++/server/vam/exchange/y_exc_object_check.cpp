// The consistency check of a database's snapshot copies after the
// snapshot, through Exchange's checker library.
#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/exchange/check_sg_files.h"
#include "ods++/server/vam/exchange/y_exc_object.h"
#include "ods++/server/vam/exchange/y_exc_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/exchange/y_exc_object_check.cpp";
constexpr uint32_t kCheckFailed = 5133;
// The one nonzero FinalCheck result that VerifyDataIntegrity still accepts.
constexpr int32_t kFinalCheckTolerated = -106;

[[noreturn]] void RaiseCheckFailed(uint32_t line) {
  TQ::YRaise(CRITICAL, kCheckFailed, TQ::YERROR_KIND_STATUS, line, kSource,
             "YExcObject::VerifyDataIntegrity", VamDriver());
}

}  // namespace

void YExcObject::VerifyDataIntegrity(const ExcContext& context, const ComponentPtr& component) {
  if (!component->m_selectableForBackup) return;
  const TQ::YString& caption = component->m_caption;
  // Does not return, because RaiseCheckFailed throws, and the code after each call counts on that.
  // The checker's own result goes only into the trace; the error raised is 5133 whatever the
  // cause.
  auto fail = [&](int64_t result) {
    Trace(CRITICAL, "Consistency check for database [" + caption +
                        "] failed with error: " + TQ::YString(std::to_string(result).c_str()));
    Trace(CRITICAL, "Check Event logs for detailed error messages");
    RaiseCheckFailed(__LINE__);
  };

  std::unique_ptr<YCheckSGFiles> checker;
  try {
    checker = std::make_unique<YCheckSGFiles>();
  } catch (const TQ::YError& error) {
    // A library that cannot be loaded fails the check as a failed
    // initialisation does: the database is never passed unchecked.
    fail(error.GetOriginalCcode());
  }

  YVssManager& manager = VssMgr(context);
  // GetSnapPath maps the live places to the snapshot, so the checker reads the frozen copies and
  // not files that Exchange is still changing.
  const TQ::YString database = manager.GetSnapPath(context->edbFilePath);
  const TQ::YString logs = manager.GetSnapPath(context->logFolderPath);
  const TQ::YString& baseName = context->logFilePrefix;
  const auto mode = manager.GetSnapMode();
  // A log-only job has no database file to check: Initialize then gets a null list with count 0,
  // and CheckDatabase is skipped below.
  const bool logOnly =
      mode == YVssManager::SNAP_MODE_INCREMENTAL || mode == YVssManager::SNAP_MODE_DIFFERENTIAL;

  int32_t result;
  if (logOnly) {
    result = (*checker)->Initialize(nullptr, 0, logs, baseName, 0);
  } else {
    const char16_t* databases[] = {database};
    result = (*checker)->Initialize(databases, 1, logs, baseName, 0);
  }
  if (result != 0) fail(result);

  if (!logOnly) {
    // The counters are filled for the call's sake; the verdict rests on the returned result alone.
    uint32_t pages = 0, badPages = 0, reserved = 0;
    result = (*checker)->CheckDatabase(&pages, &badPages, &reserved, 0);
    if (result != 0) fail(result);
  }

  // A nonzero CheckLogs result is not fatal by itself. With this flag set, the errors concern logs
  // that a clean shutdown does not need, so they are traced and the check goes on; with 0 it ends
  // in 5133.
  uint32_t unneededOnly = 0;
  if ((*checker)->CheckLogs(&unneededOnly, 0) != 0) {
    if (!unneededOnly) {
      Trace(CRITICAL, "Consistency check of transaction logs for database \t\t\t\t[" + caption +
                          "] failed.\n");
      RaiseCheckFailed(__LINE__);
    }
    Trace(CRITICAL,
          "Errors were reported against log files that were not needed to \t\t\t\tbring the "
          "database [" +
              caption + "] to a clean-shutdown state without data loss.\n");
  }

  // Runs in both modes, after the logs were accepted, and has the last word on the outcome.
  result = (*checker)->FinalCheck(0);
  if (result != 0 && result != kFinalCheckTolerated) {
    Trace(CRITICAL, "Consistency check failed for database [" + caption + "]\n");
    RaiseCheckFailed(__LINE__);
  }
  Trace(CRITICAL, "Consistency check for database [" + caption + "] succeeded\n");
}
