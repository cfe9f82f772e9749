// The portable part of the process-global object: it applies the trace
// configuration, owns the class layer's process-wide mutex, live-object
// count and resource manager, runs the string cache timer and writes the
// memory-usage report of the process into the trace. Exactly one exists
// per process, made by SvcInitializeGlobal (sup/core/global_objects.h); the
// Windows form TQ::YGlobal (sup++/win/y_win_global.h) derives from it.
#pragma once

#include <atomic>
#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/core/y_resource_manager.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_event.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_timer.h"
#include "sup++/thread/y_work_thread.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"

namespace TQ {

class YGlobalBase : public YBase {
 public:
  // The timer and the threads are made stopped; nothing is subscribed.
  // Throws TQ::YError when a member cannot be made (its lock, ...).
  YGlobalBase();
  // Clears all trace enable flags, then destroys the members (the timer
  // and the heap logger wait for a run in progress).
  ~YGlobalBase() override;

  YGlobalBase(const YGlobalBase&) = delete;
  YGlobalBase& operator=(const YGlobalBase&) = delete;

  // Subscribes to the support events of group 1, starts the string cache
  // timer and, unless the process is standalone, opens the trace file and
  // applies the trace settings of the configuration; always resets the dump
  // trigger settings. Throws TQ::YError.
  virtual void Initialize();
  // Nothing here.
  virtual void Deinitialize() {}
  // True here: the Windows form says whether the process runs emulated.
  virtual bool IsNativeProcess() const { return true; }
  // Writes the memory-usage report, each line only while MEMORY_INFO is
  // enabled. Takes the memory list lock, the tracker's lock and the thread
  // list lock, one at a time; any thread.
  virtual void DumpMemoryUsage();

  uint64_t GetFreePhysicalMemory() const;
  uint64_t GetTotalPhysicalMemory() const { return m_totalPhysicalMemory; }

  // The names of the enabled levels 0-399 in level order, joined by ",".
  YString GetEnabledMessages() const;
  void SetEnabledMessages(const YString& list);

  // The dump trigger settings (plain reads and writes of the global record).
  void SetDumpFlags(uint32_t flags);
  void SetDumpCCodeNumber(uint32_t code);
  void SetDumpLineNumber(uint32_t line);
  void SetDumpOnce(bool once);
  void SetDumpSourceFilename(const YString& name);
  void SetDumpFilePath(const YString& path);
  uint32_t GetDumpFlags() const;
  uint32_t GetDumpCCodeNumber() const;
  uint32_t GetDumpLineNumber() const;
  bool GetDumpOnce() const;
  YString GetSourceFilename() const;
  YString GetDumpFilePath() const;

  // The process-wide recursive lock of the class layer.
  YMutex& GetMutex() { return m_mutex; }
  // Objects of TQ::YBase-derived classes alive in the process (counted by
  // TQ::YBase while this object is published).
  std::atomic<uint64_t>& GetLiveObjectCount() { return m_liveObjects; }
  YResourceManager& GetResourceManager() { return m_resourceManager; }
  uint32_t GetCreatorThreadId() const { return m_creatorThreadId; }

  // Unsubscribes, stops the string cache timer and waits for a report in
  // progress. The teardown calls it before the object is unpublished and
  // a derived destructor calls it first, so that no background run reaches
  // a half-destroyed object; later calls do nothing more.
  void StopBackgroundWork();

 protected:
  // Support events of group 1: 0x1001D with the first argument 36 starts
  // the heap logger (one report at a time; a request meanwhile is dropped).
  // Runs on a work-pool thread.
  void EventHandler(uint32_t event, const _tagVariant* arguments);
  // Whether a report asked for by the event runs now.
  bool IsHeapReportRunning() const { return m_heapLogger.IsThreadActive(); }

  // The global data record, taken at construction.
  _tagSYSGLB* m_global;

 private:
  YMutex m_mutex;
  std::atomic<uint64_t> m_liveObjects;
  YResourceManager m_resourceManager;
  uint32_t m_creatorThreadId;
  uint64_t m_totalPhysicalMemory;
  YWorkThread m_heapLogger;
  YTimer m_stringCacheTimer;
  YEvent m_subscriber;
};

}  // namespace TQ
