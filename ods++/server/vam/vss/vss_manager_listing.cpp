// The snapshot manager's writer listing: the writers' metadata gathered
// afresh for the containers to make their children from.
#include "ods++/server/vam/vss/vss_api.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/win/class_trace.h"

namespace {

// Starts a writer listing from nothing: writers from an earlier run are dropped, the old requester
// object is released, and a new one is set up before metadata is asked for. The mutex is held
// throughout. In WinPE mode the work ends once the requester exists, which leaves the writer list
// empty.
const char kSource[] = "ods++/server/vam/vss/vss_manager_listing.cpp";
const char kPrefix[] = "YVssManager ";
constexpr uint32_t kCopyBackup = 5;

void Check(platform::HRESULT result, uint32_t line, const char* function) {
  VssCheck(result, line, kSource, function);
}

}  // namespace

void YVssManager::InitializeForListing() {
  static const char kFunction[] = "YVssManager::InitializeForListing";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  m_writers.clear();
  if (m_pVssObject) {
    m_pVssObject->Release();
    // Cleared before the create call, so that a failure there leaves no pointer to the released
    // object.
    m_pVssObject = nullptr;
  }
  Check(YVssApi().CreateVssBackupComponents(&m_pVssObject), __LINE__, kFunction);
  if (VssIsWinpeMode()) {
    InitializeForListing_Winpe();
    return;
  }
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->InitializeForBackup()");
  Check(m_pVssObject->InitializeForBackup(nullptr), __LINE__, kFunction);
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->SetBackupState()");
  Check(m_pVssObject->SetBackupState(true, true, kCopyBackup, false), __LINE__, kFunction);
  GatherWriterMetadata();
  InitializeWriterMetadata(true);
}

void YVssManager::InitializeForListing_Winpe() {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  // Coming from InitializeForListing, the object exists already and is kept.
  if (!m_pVssObject)
    Check(YVssApi().CreateVssBackupComponents(&m_pVssObject), __LINE__,
          "YVssManager::InitializeForListing_Winpe");
}
