// The content hash of file data: MD5 and SHA-1 of one byte stream, fed
// block by block. The text is the MD5 hex digest followed by the SHA-1 hex
// digest (72 lower-case hex characters).
//
// Blocks under MIN_SIZE_FOR_THREADED bytes are hashed on the caller's
// thread. From the first block of that size on, two worker threads of the
// object ("MD5 hash generator", "SHA1 hash generator") hash every block
// handed to UpdateNonblocking in parallel, for the rest of the object's
// life.
//
// One object serves one producing thread. The object does not own a block
// handed to UpdateNonblocking: the buffer must stay valid and unchanged
// until BlockTillDone returns. Every other call first waits for a block
// still being hashed, so the digest states are never touched from two
// threads at once.
//
// Throws TQ::YError: UpdateNonblocking when a worker cannot be started (the
// block is not hashed, the object stays usable without workers); any call
// that hashes when libcrypto fails (level 400, code 14).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "sup++/codec/y_md5.h"
#include "sup++/codec/y_sha1.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_qword.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_signal_event.h"
#include "sup++/thread/y_thread.h"

namespace TQ {

class YKtsHash : public YBase {
 public:
  YKtsHash();
  YKtsHash(const YKtsHash&) = delete;
  YKtsHash& operator=(const YKtsHash&) = delete;
  // Stops the workers; a block still being hashed is finished first.
  ~YKtsHash() override;

  // Both digests and the byte count start again.
  void Reset();
  // Hashes the block on the calling thread.
  void Update(const void* data, uint32_t length);
  // Hands the block to the workers and returns (starting them for a block
  // of MIN_SIZE_FOR_THREADED bytes or more); without workers a smaller
  // block is hashed at once.
  void UpdateNonblocking(const void* data, uint32_t length);
  // Waits for the block handed to the workers, if any; at once otherwise.
  // Throws a copy of the error that a worker met on that block.
  void BlockTillDone();
  // MD5 text then SHA-1 text; both digests start again. The byte count
  // stays.
  YString Finalize();
  // Bytes fed since construction or the last Reset.
  YQword GetOffset() const { return YQword(m_offset); }

  // One buffer hashed on the calling thread.
  static YString KtsHash(const void* data, uint32_t length);

 private:
  static const int MIN_SIZE_FOR_THREADED = 0x100000;

  // Body of one worker: waits for work, hashes the pending block into its
  // own state, signals done, until the stop flag is set.
  template <typename Digest>
  void WorkerLoop(Digest* digest, const YSignalEvent* work, const YSignalEvent* done, YError* error,
                  std::atomic<bool>* failed);
  void StartWorkers();
  void StopWorkers();
  void WaitIfBusy();

  YMd5 m_md5;
  YSha1 m_sha1;
  std::shared_ptr<YThread> m_md5Worker;
  std::shared_ptr<YThread> m_sha1Worker;
  YSignalEvent m_md5Work;
  YSignalEvent m_md5Done;
  YSignalEvent m_sha1Work;
  YSignalEvent m_sha1Done;
  std::atomic<const void*> m_pendingData;
  std::atomic<uint32_t> m_pendingLength;
  std::atomic<bool> m_stop;
  // The producer's own view: a block is with the workers.
  bool m_busy;
  uint64_t m_offset;
  // What a worker met on the current block, read after its done signal.
  YError m_md5Error;
  YError m_sha1Error;
  std::atomic<bool> m_md5Failed;
  std::atomic<bool> m_sha1Failed;
};

}  // namespace TQ
