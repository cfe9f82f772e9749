/*
 * Polls for a file's disappearance on the caller's thread, while two event handlers registered by
 * the constructor set atomic flags that the loop reads on each pass. Whatever ends the wait early
 * leaves it as an exception, from the raise here or from the context's CheckCancel.
 */
#include "ods++/server/vam/dr/server_info_wait.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_file_util.h"
#include "sup/core/startup.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++\\server\\vam\\dr\\YServerInfoWait";
constexpr uint32_t kConnectionGone = 0x3000F;
constexpr uint32_t kAborted = 66;

// Joins the two 32-bit halves, so high 0x77 and low 0x42 give 0x7700000042; missing data gives 0.
uint64_t Handle(const _tagVariant* data) {
  return data ? (static_cast<uint64_t>(data->value.u64.high) << 32) | data->value.u64.low : 0;
}

}  // namespace

YServerInfoWait::YServerInfoWait(uint64_t connection) : m_connection(connection) {
  m_connectionGone.Allocate(
      [this](const _tagVariant* data) {
        // Without the test for 0, an event carrying no data would match a wait that has no
        // connection, since both handles are 0.
        if (m_connection != 0 && Handle(data) == m_connection) m_connectionLost = true;
      },
      kConnectionGone);
  m_systemShutdown.Allocate([this](const _tagVariant*) { m_shutdown = true; },
                            SVC_EVENT_SYSTEM_SHUTDOWN);
}

void YServerInfoWait::WaitWhileExists(const TQ::YString& path, YObjectContextBase& context) {
  while (TQ::YFileUtil::DoesFileExist(path)) {
    const char* why = m_connectionLost ? "the connection was lost"
                      : m_shutdown     ? "the agent is shutting down"
                                       : nullptr;
    if (why)
      TQ::YRaiseInfo(VAM_EXC, kAborted, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                     "YServerInfoWait::WaitWhileExists",
                     ("Stopped waiting for " + path + ": " + why).c_str(), VamDriver());
    context.CheckCancel();
    SvcPollingDispatch();
  }
}
