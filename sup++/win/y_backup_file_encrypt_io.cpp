/*
 * Streams the raw data of an encrypted file between Windows and the caller, with a worker thread
 * between them. Opening stocks a queue with buffers; the first Read or Write starts the worker,
 * whose single Windows call lasts for the whole transfer and fills or drains the queue through
 * callbacks. Buffers go round: the producer takes a free one and queues it as used, the consumer
 * empties it and gives it back. A worker failure is kept under m_errorMutex and thrown to the
 * caller by a later Read, Write or Deinitialize.
 */
#include "sup++/win/y_backup_file_encrypt_io.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/backup_streams.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace {

const char kSource[] = "sup++\\win\\YBackupFileEncryptIo";
const char kPrefix[] = "YBackupFileEncryptIo: ";
const uint32_t kBufferCount = 15;
const uint32_t kOpenAttempts = 5;
const uint32_t kOpenPauseMs = 5000;

void Trace(uint32_t level, const std::string& text) { ClassTrace(level, kPrefix, text); }

// A Windows error of the raw calls, traced as the class layer does.
YError Win32Failure(uint32_t error, uint32_t line, const char* function) {
  YError failure(SUP_EXC, error, YERROR_KIND_WIN32, line, kSource, function, nullptr);
  if (ClassTraceOn(SUP_EXC)) Msg(SUP_EXC, "%s", failure.GetSummary().c_str());
  return failure;
}

// Aborted, without the abort's error thrown.
bool Aborted(YQueue<YBackupFileEncryptIo::Buffer>& queue) {
  try {
    return queue.IsAborted();
  } catch (const YError&) {
    return true;
  }
}

}  // namespace

YBackupFileEncryptIo::YBackupFileEncryptIo(MODE direction, bool directory, const YString& path)
    : YBackupFileIo(direction),
      YWorkThread(YString("Encrypted backup file i/o thread")),
      m_path(path),
      m_context(nullptr),
      m_directory(directory) {
  Open();
}

YBackupFileEncryptIo::~YBackupFileEncryptIo() {
  try {
    Close();
  } catch (const YError&) {
  }
}

void YBackupFileEncryptIo::Open() {
  // Zero opens for export. An import needs its own flag, and a directory one more; a directory is
  // not deleted first as a file is.
  uint32_t flags = 0;
  if (GetDirection() == WRITE) {
    flags = platform::CREATE_FOR_IMPORT | platform::OVERWRITE_HIDDEN;
    if (m_directory)
      flags |= platform::CREATE_FOR_DIR;
    else
      YFileUtil::DeleteFileW(m_path);
  }
  const std::u16string path = YFileUtil::ToUtf16(m_path);
  YError last;
  // Each failed attempt is followed by the pause, so an entry that stays locked holds the caller
  // for about 5 x 5000 ms = 25 s before the throw.
  for (uint32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
    const uint32_t error = platform::OpenEncryptedFileRawW(path.c_str(), flags, &m_context);
    if (error == 0) {
      // Clears the error of earlier attempts, since the check after the loop takes a nonzero code
      // as failure: two failures and then a success must end with code 0.
      last = YError();
      break;
    }
    // Close passes any non-null context to Windows, so nothing from a failed open may stay here.
    m_context = nullptr;
    last = Win32Failure(error, __LINE__, "TQ::YBackupFileEncryptIo::Open");
    SvcDelay(kOpenPauseMs);
  }
  if (last.GetCcode() != 0) {
    ClassTrace(CRITICAL, kPrefix, "Failed to open encrypted file " + m_path + " ", last);
    throw last;
  }
  m_queue.Reset();
  // These are the only buffers made for a transfer. When all are queued as used, the producer
  // waits until the consumer frees one, which bounds memory.
  for (uint32_t i = 0; i < kBufferCount; ++i)
    m_queue.PutFreeEntry(std::make_shared<YHeapPtr<unsigned char>>("Encrypted io buffer"), true);
  Trace(BKP_FILE, "Open encrypted file successfully");
}

void YBackupFileEncryptIo::Close() {
  // A worker waiting for a free buffer the caller will never return must
  // wake (66) before the stop waits for it; a restore instead hands
  // Windows everything written so far.
  if (GetDirection() == READ) m_queue.Clear();
  m_queue.SetComplete(true, false);
  // The worker's raw call uses m_context, so the worker must have stopped before the context is
  // closed below.
  Stop(true);
  Detach();
  Trace(BKP_FILE, "Closing encrypted file");
  // The null check lets Close run again, as when the destructor follows Deinitialize.
  if (m_context) {
    platform::CloseEncryptedFileRaw(m_context);
    m_context = nullptr;
  }
  m_queue.Clear();
}

void YBackupFileEncryptIo::Deinitialize() {
  // Close first: once the worker has stopped, no callback can change the stored error that is read
  // next.
  Close();
  YMutex::YLock lock = m_errorMutex.Lock();
  const uint32_t code = m_storedError.GetCcode();
  if (code != 0 && code != YQUEUE_ABORTED) throw YError(m_storedError);
}

void YBackupFileEncryptIo::StartIfIdle() {
  // Each test prevents a wrong start: a second worker beside a running one, a new transfer after
  // the data has ended, or a retry after a failure.
  if (!IsThreadActive() && !m_queue.IsComplete() && !HasStoredError()) Start();
}

uint32_t YBackupFileEncryptIo::Read(unsigned char* buffer, uint32_t length) {
  StartIfIdle();
  Trace(BKP_FILE, "Reading encrypted i/o of size " + std::to_string(length));
  ThrowStoredError();
  // With nothing queued, this polls instead of blocking in the queue, so that a worker error is
  // thrown here and not mistaken for the end of the data. The loop also ends when the worker does.
  if (m_queue.GetUsedCount() == 0 && !Aborted(m_queue)) {
    while (IsThreadActive()) {
      SvcPollingDispatch();
      ThrowStoredError();
      if (m_queue.GetUsedCount() != 0) break;
    }
  }
  uint32_t copied = 0;
  while (copied < length) {
    Buffer chunk;
    try {
      chunk = m_queue.GetUsedEntry(true);
    } catch (const YError&) {
      break;  // complete and empty, or aborted: the end of the data
    }
    const uint32_t size = chunk->Size();
    Trace(BKP_FILE, "Read encrypted i/o of size " + std::to_string(size));
    const uint32_t wanted = length - copied;
    // With length 100 and chunks of 60 and 70, the first is copied whole and its buffer freed; 40
    // bytes of the second fill the request and the other 30 go back to the queue, to be read
    // before any later chunk.
    if (size > wanted) {
      std::memcpy(buffer + copied, chunk->GetVoidPtr(), wanted);
      chunk->RemoveLeadingData(wanted);
      m_queue.PutUsedEntry(chunk, true);
      copied = length;
    } else {
      std::memcpy(buffer + copied, chunk->GetVoidPtr(), size);
      copied += size;
      m_queue.PutFreeEntry(chunk, true);
    }
  }
  return copied;
}

void YBackupFileEncryptIo::Write(const unsigned char* data, uint32_t length) {
  // An empty chunk would reach Windows as the end of the data.
  if (length == 0) return;
  StartIfIdle();
  ThrowStoredError();
  Buffer chunk = m_queue.GetFreeEntry(true);
  chunk->CopyAndResize(data, length);
  // Returning means the chunk is queued, not that Windows has taken it. A later failure shows up
  // in a later Write or in Deinitialize.
  m_queue.PutUsedEntry(chunk, false);
}

void YBackupFileEncryptIo::Seek(uint64_t) {
  YRaise(CRITICAL, 36, YERROR_KIND_STATUS, __LINE__, kSource, "TQ::YBackupFileEncryptIo::Seek");
}

void YBackupFileEncryptIo::Run() {
  Trace(BKP_FILE, "Encrypted io thread started");
  try {
    if (GetDirection() == WRITE) {
      const uint32_t error = platform::WriteEncryptedFileRaw(ImportCallback, this, m_context);
      if (error != 0) throw Win32Failure(error, __LINE__, "TQ::YBackupFileEncryptIo::Run");
    } else {
      const uint32_t error = platform::ReadEncryptedFileRaw(ExportCallback, this, m_context);
      if (error != 0) throw Win32Failure(error, __LINE__, "TQ::YBackupFileEncryptIo::Run");
      // The export may end without its zero-length chunk.
      m_queue.SetComplete(true, false);
    }
  } catch (const YError& error) {
    ClassTrace(BKP_FILE, kPrefix, "Encrypted io thread terminated with error ", error);
    {
      YMutex::YLock lock = m_errorMutex.Lock();
      // A callback may have stored the cause already; the raw call's own error is then only its
      // consequence and must not replace it.
      if (!m_storedError.IsErrorSet()) m_storedError = error;
    }
    // Stored first, aborted second: a caller woken by the abort then finds the error at its next
    // check.
    m_queue.Abort(error);
    ThrowStoredError();
  }
  Trace(BKP_FILE, "Encrypted io thread terminated gracefully");
}

uint32_t YBackupFileEncryptIo::ExportCallback(uint8_t* data, void* context, uint32_t length) {
  static_cast<YBackupFileEncryptIo*>(context)->ReadCallback(data, length);
  // Reports success even when ReadCallback failed, so the export runs on to its end while the
  // remaining chunks are skipped.
  return 0;
}

uint32_t YBackupFileEncryptIo::ImportCallback(uint8_t* data, void* context, uint32_t* length) {
  return static_cast<YBackupFileEncryptIo*>(context)->WriteCallback(data, length);
}

void YBackupFileEncryptIo::ReadCallback(const uint8_t* data, uint32_t length) {
  try {
    if (length == 0) {
      m_queue.SetComplete(true, false);
    } else if (!IsTerminated()) {
      Buffer chunk = m_queue.GetFreeEntry(true);
      chunk->CopyAndResize(data, length);
      m_queue.PutUsedEntry(chunk, false);
    } else {
      Trace(BKP_FILE, "Skipping due to termination " + std::to_string(length) + " Bytes ");
    }
  } catch (const YError& error) {
    StoreError(error);
    // Makes the following callbacks drop their data instead of queueing chunks after a gap.
    SetTerminate(true);
  }
}

uint32_t YBackupFileEncryptIo::WriteCallback(uint8_t* data, uint32_t* length) {
  Buffer chunk;
  try {
    chunk = m_queue.GetUsedEntry(true);
  } catch (const YError&) {
    *length = 0;  // complete and empty, or aborted: the end of the data
    return 0;
  }
  try {
    // On entry *length is the room Windows offers, on return the bytes supplied. A chunk of 100
    // with room for 64 gives 64 now; the 36 left go back to be taken by the next callback.
    const uint32_t n = std::min(chunk->Size(), *length);
    std::memcpy(data, chunk->GetVoidPtr(), n);
    chunk->RemoveLeadingData(n);
    if (chunk->Size() == 0)
      m_queue.PutFreeEntry(chunk, true);
    else
      m_queue.PutUsedEntry(chunk, true);
    *length = n;
    return 0;
  } catch (const YError& error) {
    *length = 0;
    StoreError(error);
    const bool aborted = error.GetCcode() == YQUEUE_ABORTED;
    ClassTrace(aborted ? BKP_FILE : CRITICAL,
               aborted ? "BKP_FILE: " : "CRITICAL: ", "Encrypted write callback failure ", error);
    // A nonzero result makes the import fail, which brings Run to its error path with the cause
    // already stored.
    return error.GetCcode();
  }
}

void YBackupFileEncryptIo::StoreError(const YError& error) {
  YMutex::YLock lock = m_errorMutex.Lock();
  m_storedError = error;
}

bool YBackupFileEncryptIo::HasStoredError() const {
  YMutex::YLock lock = m_errorMutex.Lock();
  return m_storedError.IsErrorSet();
}

void YBackupFileEncryptIo::ThrowStoredError() const {
  YMutex::YLock lock = m_errorMutex.Lock();
  if (m_storedError.IsErrorSet()) throw YError(m_storedError);
}

}  // namespace TQ
