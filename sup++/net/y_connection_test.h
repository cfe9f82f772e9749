// Measures the throughput of a connection with the support service's
// transfer command (2): a thread repeats upload or download requests of
// the given size until the given number of seconds has passed, reporting
// each packet's length to a throughput timer. A failing request ends the
// test thread with its TQ::YError (kept by the thread).
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/net/y_connection.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_thread.h"
#include "sup++/thread/y_throughput_timer.h"

namespace TQ {

class YConnectionTest : public YBase {
 public:
  explicit YConnectionTest(const YConnection& connection);
  YConnectionTest(const YConnectionTest&) = delete;
  YConnectionTest& operator=(const YConnectionTest&) = delete;
  // Stop, then the members.
  ~YConnectionTest() override;

  // Stop, then a new test: size data bytes per request (upload) or per
  // reply (download), for at least one request and until seconds passed.
  void Start(bool upload, uint32_t size, uint32_t seconds);
  // Waits for the running test to use up its time.
  void Stop();
  bool IsActive() const;
  // KiB per second.
  double GetThroughput() const;
  YString GetThroughputDisplayString() const;
  // The error that ended the last test, rethrown (nothing when it ran out).
  void CheckError() const { m_thread.CheckRunError(); }

 private:
  void ConnectionTestThread(bool upload, uint32_t size, uint32_t seconds);

  YConnection m_connection;
  YThread m_thread;
  YThroughputTimer m_timer;
};

}  // namespace TQ
