#include "sup++/codec/y_kts_hash.h"

#include "platform/types.h"
#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

YKtsHash::YKtsHash()
    : YBase("YKtsHash", true),
      m_pendingData(nullptr),
      m_pendingLength(0),
      m_stop(false),
      m_busy(false),
      m_offset(0),
      m_md5Failed(false),
      m_sha1Failed(false) {}

YKtsHash::~YKtsHash() {
  try {
    WaitIfBusy();
  } catch (const YError&) {
    // The error was traced where it was raised; the object goes anyway.
  }
  StopWorkers();
}

void YKtsHash::Reset() {
  WaitIfBusy();
  m_md5.Reset();
  m_sha1.Reset();
  m_offset = 0;
}

void YKtsHash::Update(const void* data, uint32_t length) {
  WaitIfBusy();
  m_md5.Update(data, length);
  m_sha1.Update(data, length);
  m_offset += length;
}

void YKtsHash::UpdateNonblocking(const void* data, uint32_t length) {
  WaitIfBusy();
  if (!m_md5Worker || !m_sha1Worker) {
    if (length < static_cast<uint32_t>(MIN_SIZE_FOR_THREADED)) {
      Update(data, length);
      return;
    }
    StartWorkers();
  }
  m_pendingData.exchange(data);
  m_pendingLength.exchange(length);
  m_md5Failed.store(false);
  m_sha1Failed.store(false);
  m_busy = true;
  m_offset += length;
  m_md5Work.Signal();
  m_sha1Work.Signal();
}

void YKtsHash::BlockTillDone() {
  if (!m_busy) return;
  m_md5Done.Wait(INFINITE);
  m_sha1Done.Wait(INFINITE);
  m_busy = false;
  if (m_md5Failed.load()) throw YError(m_md5Error);
  if (m_sha1Failed.load()) throw YError(m_sha1Error);
}

YString YKtsHash::Finalize() {
  WaitIfBusy();
  YString sha1 = m_sha1.Finalize();
  YString md5 = m_md5.Finalize();
  return md5 + sha1;
}

YString YKtsHash::KtsHash(const void* data, uint32_t length) {
  YKtsHash hash;
  hash.Update(data, length);
  return hash.Finalize();
}

template <typename Digest>
void YKtsHash::WorkerLoop(Digest* digest, const YSignalEvent* work, const YSignalEvent* done,
                          YError* error, std::atomic<bool>* failed) {
  for (;;) {
    work->Wait(INFINITE);
    if (m_stop.load()) return;
    // The producer waits on done whatever happens, so a failure is kept for
    // it rather than ending the loop.
    try {
      digest->Update(m_pendingData.load(), m_pendingLength.load());
    } catch (const YError& e) {
      *error = e;
      failed->store(true);
    }
    done->Signal();
  }
}

void YKtsHash::StartWorkers() {
  try {
    m_md5Worker = std::make_shared<YThread>(
        [this] { WorkerLoop(&m_md5, &m_md5Work, &m_md5Done, &m_md5Error, &m_md5Failed); },
        YString("MD5 hash generator"));
    m_md5Worker->Start();
    m_sha1Worker = std::make_shared<YThread>(
        [this] { WorkerLoop(&m_sha1, &m_sha1Work, &m_sha1Done, &m_sha1Error, &m_sha1Failed); },
        YString("SHA1 hash generator"));
    m_sha1Worker->Start();
  } catch (const YError&) {
    // Half a pair is no use: end what started and hash inline again.
    StopWorkers();
    throw;
  }
}

void YKtsHash::StopWorkers() {
  if (!m_md5Worker && !m_sha1Worker) return;
  m_stop.exchange(true);
  // Only a running loop takes its signal; one left on the semaphore would
  // start the next pair's loop on a stale block.
  if (m_md5Worker && m_md5Worker->IsThreadActive()) m_md5Work.Signal();
  if (m_sha1Worker && m_sha1Worker->IsThreadActive()) m_sha1Work.Signal();
  for (std::shared_ptr<YThread>* worker : {&m_md5Worker, &m_sha1Worker}) {
    if (!*worker) continue;
    try {
      (*worker)->WaitForCompletion();
    } catch (const YError&) {
      // The loop keeps its errors; nothing of a run is left to report.
    }
    worker->reset();
  }
  m_stop.exchange(false);
}

void YKtsHash::WaitIfBusy() {
  if (m_busy) BlockTillDone();
}

}  // namespace TQ
