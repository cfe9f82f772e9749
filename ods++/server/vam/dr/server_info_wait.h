// The disaster-recovery object's wait for the recovery wizard: the close
// holds on while the server-info file is there. Besides the file's going,
// the object's or the job's cancel, the loss of the connection that sent
// the close and the agent's shutdown end it, so that a wizard that never
// takes the file cannot hold the close and the agent's shutdown forever.
//
// Subscribes at construction, so what happens while the drivers load
// still counts. The wait runs on the caller's thread; the events' handlers
// only set a flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "sup++/text/y_string.h"
#include "sup++/thread/y_event.h"

class YObjectContextBase;

class YServerInfoWait {
 public:
  // connection: the closing connection's handle; 0 for none.
  explicit YServerInfoWait(uint64_t connection);
  YServerInfoWait(const YServerInfoWait&) = delete;
  YServerInfoWait& operator=(const YServerInfoWait&) = delete;

  // Returns once path is gone (at once when it is already); throws
  // TQ::YError 66 when an end above came first.
  void WaitWhileExists(const TQ::YString& path, YObjectContextBase& context);

 private:
  uint64_t m_connection;
  std::atomic<bool> m_connectionLost{false};
  std::atomic<bool> m_shutdown{false};
  TQ::YEvent m_connectionGone;
  TQ::YEvent m_systemShutdown;
};
