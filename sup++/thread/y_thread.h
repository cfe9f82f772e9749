// A named thread of the class layer, started through SvcAllocateThread. Its
// body is a callable given to it or the Run of a subclass; the owner asks
// the body to stop through the terminate flag, which the body polls
// (IsTerminated). An error that ends a run is kept and thrown again, as a
// copy, on the owner's side (CheckRunError, WaitForCompletion); every new
// Start clears it. A body that throws anything but TQ::YError ends its run
// with a TQ::YError of code 122 (traced at CRITICAL), never the process.
//
// Throws TQ::YError: Start (CRITICAL, the start's status, active cleared),
// CheckRunError and WaitForCompletion (the kept error). Waiting (Stop(true),
// WaitForCompletion, the destructor) polls with SvcPollingDispatch and has
// no time limit: a body that never looks at IsTerminated is never left
// behind by a destroyed object. A subclass whose Run uses its own members
// calls Stop() in its own destructor, before those members go. Start and
// Stop are the owner's: call them from one thread, never from the body.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup/core/sup_types.h"

namespace TQ {

class YThread : public YBase {
 public:
  // No body: a subclass overrides Run, or Start(body) gives one for a run.
  explicit YThread(const YString& name);
  // The body is kept across runs.
  YThread(std::function<void()> body, const YString& name);
  // Stop(true), then the members.
  ~YThread() override;

  YThread(const YThread&) = delete;
  YThread& operator=(const YThread&) = delete;

  // Nothing when already active; otherwise clears the kept error, marks the
  // object active, clears terminate and starts the run.
  virtual void Start();
  // Replaces the body, then Start(); a thread made with a name only drops
  // it when the run ends. Nothing at all (the running body stays) while a
  // run is active.
  void Start(std::function<void()> body);
  // Stop(true).
  virtual void Stop();
  // Sets terminate; with wait, polls until the run has ended.
  virtual void Stop(bool wait);
  // Polls while active, then CheckRunError.
  virtual void WaitForCompletion();

  // Throws a copy of the error that ended the last run, if any.
  void CheckRunError() const;
  // IsActive, read under the object's mutex.
  bool IsThreadActive() const;
  // Active and the calling thread runs the body.
  bool IsThisThread() const;
  // Bodies poll this and return when it is set.
  bool IsTerminated() const { return m_terminate.load(); }
  const YString& GetName() const { return m_name; }

  // The calling thread's registered name, or "noName".
  static YString GetCurrentThreadName();
  // Thread entry: RunInternal on the object of the first argument (kind
  // 107); returns 0.
  static uint32_t EntryPoint(uint32_t argumentCount, _tagVariant* arguments);

 protected:
  // Calls the body when there is one.
  virtual void Run();
  // The active flag.
  virtual bool IsActive() const { return m_active.load(); }
  // One run on the calling thread: records its id, runs Run and keeps the
  // error that ends it, drops a one-run body and clears active last (the
  // owner may destroy the object as soon as it sees that).
  virtual void RunInternal();
  // Starts the thread "name" with a 128 KB stack request.
  virtual void StartInternal();

  void SetActive(bool active) { m_active.store(active); }
  void SetTerminate(bool terminate) { m_terminate.store(terminate); }
  void SetDropBody(bool dropBody) { m_dropBody = dropBody; }
  // The run argument: a variant of kind 107 pointing at this object.
  _tagVariant SelfVariant();

 private:
  mutable YMutex m_mutex;
  YError m_runError;
  YString m_name;
  std::function<void()> m_body;
  std::atomic<uint32_t> m_threadId;
  std::atomic<bool> m_active;
  std::atomic<bool> m_terminate;
  bool m_dropBody;
};

// Kept for callers that name their scope; it has no effect.
class YThreadName {
 public:
  explicit YThreadName(const char*) {}
  ~YThreadName() {}
};

}  // namespace TQ
