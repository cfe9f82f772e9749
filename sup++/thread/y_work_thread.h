// A body run once as a work item of the work pool instead of on a thread
// of its own; otherwise a TQ::YThread (Start, Stop, kept errors).
//
// The object never waits for or collects its work item: Detach hands the
// record back to the pool for when the run ends; an item that is never
// detached stays allocated until the pool stops.
//
// Throws TQ::YError: Start (CRITICAL, the pool's status, e.g. 23 when the
// pool is not running), Detach (CRITICAL, the pool's status).
#pragma once

#include <cstdint>
#include <functional>

#include "sup++/thread/y_thread.h"

namespace TQ {

class YWorkThread : public YThread {
 public:
  explicit YWorkThread(const YString& name);
  YWorkThread(std::function<void()> body, const YString& name);
  // The thread's destructor: waits while active.
  ~YWorkThread() override;

  // When there is a work item: the pool takes its record back when the run
  // ends. The object forgets the item (its handle value serves later items).
  void Detach();

  uint64_t GetWorkHandle() const { return m_workHandle; }

 protected:
  // Submits the work item "name".
  void StartInternal() override;

 private:
  static uint32_t WorkFunction(uint64_t item, uint32_t argumentCount, _tagVariant* arguments);

  uint64_t m_workHandle;
};

}  // namespace TQ
