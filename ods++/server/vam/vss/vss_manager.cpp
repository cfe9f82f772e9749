/*
 * Holds the backup components object and the snapshot state around it, and waits for the
 * asynchronous requests made of VSS. InitializeVariables resets the state and creates a new
 * object, and Deinitialize, which the destructor runs, clears the state and releases it. Clean-up
 * and waiting both take the manager's mutex.
 */
#include "ods++/server/vam/vss/vss_manager.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/vss/vss_api.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/thread/thread.h"

namespace {

const char kSource[] = "ods++/server/vam/vss/vss_manager.cpp";
const char kPrefix[] = "YVssManager ";
constexpr uint32_t kPollMs = 1000;
constexpr uint32_t kCancelled = 66;
constexpr uint32_t kTimedOut = 5146;

}  // namespace

YVssManager::YVssManager() : TQ::YBase("YVssManager", true) { InitializeVariables(); }

YVssManager::~YVssManager() { Deinitialize(); }

void YVssManager::InitializeVariables() {
  m_snapMode = SNAP_MODE_FULL;
  m_snapshotSetID = GUID{};
  // An object still held is released before a new one is created, or its reference would leak. The
  // pointer must therefore be null or an owned reference on entry.
  if (m_pVssObject) {
    m_pVssObject->Release();
    m_pVssObject = nullptr;
  }
  m_snapVolumeCount = 0;
  m_snapToVolumeMap.clear();
  m_volumeToSnapMap.clear();
  m_bPreRestored = false;
  m_bInitializedForBackup = false;
  const platform::HRESULT result = YVssApi().CreateVssBackupComponents(&m_pVssObject);
  if (result < 0) {
    // Whatever a failed creation left in the pointer is dropped, so that no later clean-up
    // releases it.
    m_pVssObject = nullptr;
    TQ::YRaise(CRITICAL, uint32_t(result), TQ::YERROR_KIND_COM, __LINE__, kSource,
               "YVssManager::InitializeVariables", VamDriver());
  }
}

void YVssManager::Deinitialize() {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  // The manager leaves the global registry before its state is cleared, so it is not reached from
  // there half torn down.
  if (TQ::YGlobal* global = SvcGetGlobal()) global->DeRegisterSnapshotProvider(this);
  lock.Rewind();
  m_writers.clear();
  m_volumes.clear();
  m_selectedWriterIds.clear();
  m_snapToVolumeMap.clear();
  m_volumeToSnapMap.clear();
  // Comes before the release below, while m_pVssObject is still held.
  FreeSnapshotSet();
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Releasing m_pVssObject");
  if (m_pVssObject) {
    m_pVssObject->Release();
    m_pVssObject = nullptr;
  }
}

// The limit is counted in polls with a one-second delay after each pending answer: 60 allows 60
// queries in about a minute. With 0 nothing is queried, and the request is cancelled and timed out
// at once. The mutex is held throughout.
void YVssManager::WaitAndCheckForAsyncOperation(platform::IVssAsync* async,
                                                const TQ::YString& request, uint32_t seconds) {
  static const char kFunction[] = "YVssManager::WaitAndCheckForAsyncOperation";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  try {
    for (uint32_t poll = 0; poll < seconds; ++poll) {
      platform::HRESULT status = 0;
      const platform::HRESULT result = async->QueryStatus(&status, nullptr);
      // This is the result of the query call itself; the outcome of the request is in status.
      if (result < 0)
        TQ::YRaise(CRITICAL, uint32_t(result), TQ::YERROR_KIND_COM, __LINE__, kSource, kFunction,
                   VamDriver());
      if (status == platform::VSS_S_ASYNC_FINISHED) return;
      if (status == platform::VSS_S_ASYNC_PENDING) {
        SvcDelay(kPollMs);
        continue;
      }
      if (status == platform::VSS_S_ASYNC_CANCELLED)
        TQ::YRaise(CRITICAL, kCancelled, TQ::YERROR_KIND_STATUS, __LINE__, kSource, kFunction,
                   VamDriver());
      // A status that is not finished, pending or cancelled is the request's own failure and is
      // raised with its code.
      TQ::YRaise(CRITICAL, uint32_t(status), TQ::YERROR_KIND_COM, __LINE__, kSource, kFunction,
                 VamDriver());
    }
    async->Cancel();
    TQ::ClassTrace(CRITICAL, kPrefix,
                   "Vss request " + request + " timed out after " +
                       TQ::YUtil::NumberToString(seconds) + " seconds ");
    TQ::YRaise(CRITICAL, kTimedOut, TQ::YERROR_KIND_COM, __LINE__, kSource, kFunction, VamDriver());
  } catch (const TQ::YError& error) {
    // Every error raised above passes through here, which adds the name of the request to the
    // trace.
    TQ::ClassTrace(CRITICAL, kPrefix,
                   "Failed to wait for async operation for method " + request + " ", error);
    throw;
  }
}
