/*
 * Reads or writes an entry as a sequence of backup streams spread over many calls, with the state
 * between them in a context the caller holds as an opaque pointer. The first read or write with a
 * null context makes one and settles its direction; later calls must pass the same handle and the
 * same direction. The context lives until a call with abort set, which has to come even after the
 * last byte. The calls for raw encrypted files only hand their arguments on.
 */
#include "platform/host_backup_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>

#include "platform/entry_stream_plan.h"
#include "platform/entry_stream_sink.h"
#include "platform/host_error.h"
#include "platform/raw_encrypted.h"
#include "platform/stream_parser.h"
#include "platform/stream_sequence.h"

namespace platform {
namespace {

struct BackupContext {
  BackupContext(HANDLE entry, int descriptor, std::string path)
      : handle(entry), fd(descriptor), hostPath(std::move(path)) {}
  ~BackupContext() { close(fd); }
  HANDLE handle;
  // The context's own duplicate, closed with it.
  int fd;
  std::string hostPath;
  // One of the two, by the call that made the context.
  std::unique_ptr<StreamSequence> reading;
  // Declared before the parser that points to it: members are destroyed in reverse order, so the
  // parser goes first.
  std::unique_ptr<EntryStreamSink> sink;
  std::unique_ptr<StreamParser> writing;
};

// The contexts begun and not yet aborted. A caller's pointer is looked up here by its address
// before it is followed.
struct ContextTable {
  std::mutex lock;
  std::set<BackupContext*> live;
};

ContextTable& Contexts() {
  static ContextTable* table = new ContextTable;  // outlives static destructors
  return *table;
}

// The context *context names, or an error (null *context: none yet).
uint32_t Lookup(HANDLE handle, void** context, BackupContext** found) {
  *found = nullptr;
  if (!context) return ERROR_INVALID_PARAMETER;
  if (!*context) return ERROR_SUCCESS;
  ContextTable& table = Contexts();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.live.find(static_cast<BackupContext*>(*context));
  if (it == table.live.end()) return ERROR_INVALID_PARAMETER;
  // A context serves only the handle it was made with.
  if ((*it)->handle != handle) return ERROR_INVALID_HANDLE;
  *found = *it;
  return ERROR_SUCCESS;
}

uint32_t Abort(void** context) {
  // Aborting when nothing was begun succeeds.
  if (!context || !*context) return ERROR_SUCCESS;
  BackupContext* found = static_cast<BackupContext*>(*context);
  {
    ContextTable& table = Contexts();
    std::lock_guard<std::mutex> guard(table.lock);
    // Taken out of the table before it is deleted, so a second abort through another copy of the
    // pointer is refused and does not delete it twice.
    if (table.live.erase(found) == 0) return ERROR_INVALID_PARAMETER;
  }
  delete found;
  *context = nullptr;
  return ERROR_SUCCESS;
}

uint32_t Create(HANDLE handle, void** context, BackupContext** made) {
  const int fd = HostDescriptor(handle);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  std::string hostPath;
  uint32_t error = HostPathOfDescriptor(fd, &hostPath);
  if (error) return error;
  // The duplicate keeps the entry open whatever becomes of the handle's descriptor, and is closed
  // on exec. The two share one file offset.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return Win32ErrorFromErrno(errno);
  // From here the context owns the descriptor and closes it if anything below throws.
  auto created = std::make_unique<BackupContext>(handle, own, hostPath);
  ContextTable& table = Contexts();
  std::lock_guard<std::mutex> guard(table.lock);
  table.live.insert(created.get());
  *made = created.release();
  *context = *made;
  return ERROR_SUCCESS;
}

// The context of a read or write call: the one *context names, or a new
// one (*made true); an abort frees it instead (*found stays null).
uint32_t ContextOf(HANDLE handle, const void* buffer, uint32_t length, uint32_t* done, bool abort,
                   void** context, BackupContext** found, bool* made) {
  *found = nullptr;
  *made = false;
  if (done) *done = 0;
  // Comes before the argument checks, so an abort needs neither a buffer nor a place for the
  // count.
  if (abort) return Abort(context);
  if (!done || (!buffer && length > 0)) return ERROR_INVALID_PARAMETER;
  const uint32_t error = Lookup(handle, context, found);
  // Goes on only when the lookup succeeded without a context, which means *context was null and
  // this is the first call.
  if (error || *found) return error;
  *made = true;
  return Create(handle, context, found);
}

}  // namespace

uint32_t HostBackupRead(HANDLE handle, uint8_t* buffer, uint32_t length, uint32_t* done, bool abort,
                        bool processSecurity, void** context) {
  BackupContext* found = nullptr;
  bool made = false;
  uint32_t error = ContextOf(handle, buffer, length, done, abort, context, &found, &made);
  // No error and no context means the call was an abort and is finished.
  if (error || !found) return error;
  if (made) {
    found->reading = std::make_unique<StreamSequence>();
    error = PlanEntryStreams(found->fd, found->hostPath, processSecurity, found->reading.get());
    if (error) {
      // Without this a context with a half-made plan would stay live. Abort also sets the caller's
      // pointer back to null, so the next call starts afresh.
      Abort(context);
      return error;
    }
  }
  // A context begun by a write has no sequence to read from.
  if (!found->reading) return ERROR_INVALID_PARAMETER;
  return found->reading->Read(buffer, length, done);
}

uint32_t HostBackupWrite(HANDLE handle, const uint8_t* buffer, uint32_t length, uint32_t* done,
                         bool abort, bool processSecurity, void** context) {
  BackupContext* found = nullptr;
  bool made = false;
  const uint32_t error = ContextOf(handle, buffer, length, done, abort, context, &found, &made);
  if (error || !found) return error;
  // processSecurity counts only on the call that makes the context; later values are not looked
  // at.
  if (made) {
    found->sink = std::make_unique<EntryStreamSink>(found->fd, found->hostPath, processSecurity);
    found->writing = std::make_unique<StreamParser>(found->sink.get());
  }
  if (!found->writing) return ERROR_INVALID_PARAMETER;
  return found->writing->Feed(buffer, length, done);
}

// Unlike a read, this never makes a context. Before the first read, and also on a context begun by
// a write, a count of 0 succeeds and any other, such as 10, gives ERROR_HANDLE_EOF with nothing
// skipped.
uint32_t HostBackupSeek(HANDLE handle, uint64_t count, uint64_t* seeked, void** context) {
  if (seeked) *seeked = 0;
  if (!seeked) return ERROR_INVALID_PARAMETER;
  BackupContext* found = nullptr;
  const uint32_t error = Lookup(handle, context, &found);
  if (error) return error;
  // Nothing read yet: no stream to skip in.
  if (!found || !found->reading) return count == 0 ? ERROR_SUCCESS : ERROR_HANDLE_EOF;
  return found->reading->Skip(count, seeked);
}

// Counts contexts not yet aborted, including those whose streams have been read to the end.
uint32_t LiveBackupContexts() {
  ContextTable& table = Contexts();
  std::lock_guard<std::mutex> guard(table.lock);
  return uint32_t(table.live.size());
}

// The contexts of these calls do not go through the table above and have a count of their own.
uint32_t HostOpenEncryptedFileRaw(const std::string& path, uint32_t flags, void** context) {
  return OpenRawEncrypted(path, flags, context);
}
uint32_t HostReadEncryptedFileRaw(EncryptedExport exporter, void* callbackContext, void* context) {
  return ExportRawEncrypted(exporter, callbackContext, context);
}
uint32_t HostWriteEncryptedFileRaw(EncryptedImport importer, void* callbackContext, void* context) {
  return ImportRawEncrypted(importer, callbackContext, context);
}
void HostCloseEncryptedFileRaw(void* context) { CloseRawEncrypted(context); }
uint32_t LiveEncryptedContexts() { return LiveRawEncrypted(); }

}  // namespace platform
