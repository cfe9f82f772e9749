// The data of one catalog object streamed between the object data stream
// service and the program. Open opens the object's stream on its host's
// task and starts the "Ods object thread", which moves whole I/O buffers
// between the service and a queue: a backup stream (mode 1) reads buffers
// from the service into the queue for Read to take, a restore stream
// (mode 3) sends the buffers Write queues. Buffers change hands by
// exchanging their blocks; only Read(count, flag) copies.
//
// Failures throw TQ::YError (source "ods++\client\YEntOdsObject"): the
// service's status at level 400 from Allocate, Open and Close; 3002 from
// Read and Write while not open; a failure of the thread reaches Read and
// Write as the thread's own error (a service read at level 24, a write at
// 400). Close(0) swallows every error, Close with flags rethrows it; the
// thread's end of data (3085) is not an error to Close.
//
// The program's thread calls Open, Read, Write and Close; the transfer
// thread shares only the queue with it.
#pragma once

#include <cstdint>
#include <memory>

#include "dtb++/client/y_ent_object.h"
#include "dtb++/client/y_ent_path.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/net/y_connection.h"
#include "sup++/net/y_io_buffer.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_queue.h"
#include "sup++/thread/y_thread.h"
#include "sup++/thread/y_throughput_timer.h"

namespace DTB {
class YEntJob;
}

namespace ODS {

class YEntOdsObject : public TQ::YThread {
 public:
  enum : uint32_t {
    DEFAULT_BUFFER_COUNT = 32,
    NOT_OPEN = 3002,
    END_OF_OBJECT = 3085,
    TIMER_INTERVAL_MS = 5,
  };

  YEntOdsObject();
  YEntOdsObject(const DTB::YEntJob* job, uint32_t mode, uint32_t openFlags, uint32_t compression,
                uint32_t option, const DTB::YEntPath& path, uint32_t bufferCount);
  // Close(0) and Release, each error swallowed.
  ~YEntOdsObject() override;

  virtual void Open(const DTB::YEntJob* job, uint32_t mode, uint32_t openFlags,
                    uint32_t compression, uint32_t option, const DTB::YEntPath& path,
                    uint32_t bufferCount);
  virtual void Close(uint32_t closeFlags);
  // Hands a filled buffer to the thread; the caller gets a free block back.
  virtual void Write(TQ::YIoBuffer& buffer);
  // count bytes of the stream, taken across buffers. The flag is not used.
  virtual TQ::YHeapPtr<unsigned char> Read(uint32_t count, bool flag);
  // The next buffer the thread read; the caller's former block goes back.
  virtual void Read(TQ::YIoBuffer& buffer);

  virtual DTB::YEntPath GetPath() const { return m_path; }
  virtual bool IsOpen() const { return m_open; }
  virtual bool IsAllocated() const { return m_objectHandle != 0; }
  virtual operator uint64_t() const { return m_objectHandle; }
  virtual DTB::YObjId GetHostObjectId() const { return m_hostObjectId; }
  virtual uint32_t GetBufferUsedCount();
  virtual uint32_t GetBufferTotalCount();
  virtual uint32_t GetBufferUsedPercent();
  virtual TQ::YString GetThroughput() const;
  virtual uint64_t GetSizeProcessed() const;

  virtual void Allocate(const DTB::YEntJob* job, const DTB::YEntPath& path);
  virtual void Allocate(const TQ::YConnection& connection, const DTB::YObjId& hostId,
                        uint64_t taskHandle);
  virtual void Release();

 protected:
  // Users start and stop the thread only through Open and Close.
  void Start() override;
  void Stop() override;
  void Stop(bool wait) override;
  void Run() override;
  virtual void Run_Backup();
  virtual void Run_Restore();

  // The mode Run dispatches on, for a subclass that drives Run itself.
  void SetMode(uint32_t mode) { m_mode = mode; }

 private:
  typedef std::shared_ptr<TQ::YIoBuffer> Entry;

  // A queue error from Read or Write: the thread's own error when it
  // stored one, else the queue's.
  [[noreturn]] void RethrowTransferError(const TQ::YError& queueError);
  void CloseSteps(uint32_t closeFlags);

  TQ::YIoBuffer m_currentBuffer;
  TQ::YHeapPtr<unsigned char> m_currentData;
  uint32_t m_offset;
  TQ::YMutex m_queueLock;
  TQ::YQueue<Entry> m_queue;
  TQ::YThroughputTimer m_timer;
  uint32_t m_mode;
  DTB::YEntPath m_path;
  DTB::YObjId m_hostObjectId;
  uint64_t m_objectHandle;
  TQ::YConnection m_connection;
  uint64_t m_taskHandle;
  bool m_open;
};

}  // namespace ODS
