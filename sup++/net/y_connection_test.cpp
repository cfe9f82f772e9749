/*
 * Loads a connection with back-to-back transfer commands on a worker thread while a timer turns
 * the packet lengths into a rate. Start passes its arguments by value to the thread, whose loop
 * allocates a command, fills the request in place, submits it and reads the reply's length through
 * the same buffer. The connection member is a copy and does not own its handle, so the connection
 * passed in must outlive the test.
 */
#include "sup++/net/y_connection_test.h"

#include <chrono>

#include "sup++/net/y_command_buffer.h"
#include "sup++/net/y_scope_command.h"
#include "sup/service/service_registry.h"
#include "sup/service/support_commands.h"

namespace TQ {

YConnectionTest::YConnectionTest(const YConnection& connection)
    : YBase("YConnectionTest", true),
      m_connection(connection),
      m_thread("Connection test class thread"),
      m_timer(3000, "Connection throughput") {}

// The thread must end before the members go: m_timer is declared after m_thread and is therefore
// destroyed first, while the loop would still report to it.
YConnectionTest::~YConnectionTest() { Stop(); }

void YConnectionTest::Start(bool upload, uint32_t size, uint32_t seconds) {
  Stop();
  m_thread.Start([this, upload, size, seconds] { ConnectionTestThread(upload, size, seconds); });
}

void YConnectionTest::Stop() { m_thread.Stop(); }

bool YConnectionTest::IsActive() const { return m_thread.IsThreadActive(); }

double YConnectionTest::GetThroughput() const { return m_timer.GetPerSecondThroughput() / 1024; }

YString YConnectionTest::GetThroughputDisplayString() const {
  return m_timer.GetThroughputSizeDisplayString(false);
}

void YConnectionTest::ConnectionTestThread(bool upload, uint32_t size, uint32_t seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  m_timer.Start();
  // The termination request is not looked at: a test uses up its time.
  do {
    YScopeCommand scope(m_connection, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_TRANSFER);
    // Declared after scope, so it is destroyed before the command it views is released.
    YCommandBuffer<_tagSVC_SYS_TRANSFER> buffer(m_connection);
    _tagSVC_SYS_TRANSFER* request =
        buffer.Resize(SVC_SUP_TRANSFER_HEADER_LENGTH + (upload ? size : 0));
    request->requestLength = upload ? size : 0;
    request->replyLength = upload ? 0 : size;
    request->requestFill = 0;
    request->replyFill = 0;
    request->fillFlag = 0;
    request->reserved = 0;
    m_timer.ReportData(request->header.commandLength);
    m_connection.SubmitRequest(1, 0);
    m_timer.ReportData(buffer.GetCommandLength());
  } while (Clock::now() - start < std::chrono::seconds(seconds));
  m_timer.Stop();
}

}  // namespace TQ
