/*
 * Runs the life of a group of stream threads around one dispatch queue. Initialize stores the
 * settings, then lets the derived class fill the queue and start the streams; after that
 * Deinitialize ends them in order, or Abort or Cancel cuts them short. In each ending the queue is
 * changed first, and the threads are then waited for or told to stop.
 */
#include "ods++/server/vam/file/y_file_manager.h"

#include <typeinfo>

#include "ods++/server/vam/core/vam_driver.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

YFileManager::YFileManager(const char* tag)
    : TQ::YBase(tag, true),
      m_dispatchQueueLock(kDispatchQueueLockName),
      m_dispatchQueue(&m_dispatchQueueLock),
      m_objectContext(nullptr),
      m_streamThreads(StreamThreads::NO_LIMIT),
      m_nextStreamNumber(0),
      m_streamCount(0),
      m_allowFileFailures(false) {}

YFileManager::~YFileManager() {}

void YFileManager::Initialize(YObjectContextBase* objectContext, uint32_t streamCount,
                              bool allowFileFailures) {
  m_nextStreamNumber = 0;
  m_allowFileFailures = allowFileFailures;
  m_objectContext = objectContext;
  if (TQ::ClassTraceOn(VAM_FILEM))
    Msg(VAM_FILEM,
        "%s Initializing file manager with stream count %s allowance of file failures %s",
        TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
        TQ::YUtil::NumberToString(streamCount).c_str(), allowFileFailures ? "true" : "false");
  // Set before the two virtual calls, so their overrides can read the count and the context; the
  // queue gets its entries before any stream starts.
  m_streamCount = streamCount;
  InitializeQueues();
  StartStreams();
}

void YFileManager::RemoveStreams() {
  try {
    m_streamThreads.RemoveAll();
  } catch (const TQ::YError&) {
  }
}

void YFileManager::Abort(const TQ::YError& error) {
  m_dispatchQueue.Abort(error);
  try {
    m_streamThreads.WaitForAll(error.GetCcode(), false);
  } catch (const TQ::YError&) {
  }
  RemoveStreams();
}

void YFileManager::AbortAtDestruction() {
  try {
    YFileManager::Abort(TQ::YError(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, 0, "", "", VamDriver()));
  } catch (const TQ::YError&) {
  }
}

void YFileManager::Deinitialize() {
  m_dispatchQueue.SetComplete(true, false);
  // A throw here skips RemoveStreams, so the threads are still in the group for a later Abort.
  m_streamThreads.WaitForAll(TQ::YQUEUE_END_OF_DATA, false);
  RemoveStreams();
}

void YFileManager::Cancel() {
  m_dispatchQueue.SetAborted(true);
  m_streamThreads.StopAll(false);
}

void YFileManager::AbortDispatchQueue(const TQ::YError& error) { m_dispatchQueue.Abort(error); }
