// Local writes of piece data: the caller queues a data piece's bytes with
// their hash and a target path, and the write data thread checks the
// bytes against the hash before it opens anything, then writes them in
// the buffer's mode.
#include <cstring>
#include <string>

#include "ods++/client/y_ent_ods_vam_backup_object.h"
#include "sup++/codec/y_kts_hash.h"
#include "sup++/core/y_raise.h"
#include "sup++/file/y_file.h"
#include "sup/core/global_data.h"
#include "sup/file/file_api.h"
#include "sup/trace/trace.h"

namespace ODS {

namespace {

const char kSource[] = "ods++\\client\\YEntOdsVamBackupObject";

enum : uint32_t {
  kWriteCreate = FILE_MODE_WRITE | FILE_MODE_OPEN_ALWAYS | FILE_MODE_CREATE_ALWAYS,  // 0x62
  kReadWriteExisting = FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_NO_ACCESS,       // 0x803
  kHashMismatch = 12017,
  kQueueEnd = 67,
};

// The tail of a direct write's last block.
const unsigned char kZeroBlock[YEntOdsVamBackupObject::WRITE_BLOCK_SIZE] = {};

// Opens path in mode and writes the part's data.
void WriteWhole(TQ::YFile& file, const YEntOdsVamBackupObject::_tagDISK_WRITE_PART* part,
                uint32_t mode) {
  file.Open(TQ::YString(part->path), mode);
  file.Write(part->dataSize, part->data);
}

}  // namespace

void YEntOdsVamBackupObject::WritePieceData(const TQ::YString& path, WRITE_MODE mode) {
  const char* function = "ODS::YEntOdsVamBackupObject::WritePieceData";
  if (GetPieceType() != VAM_PIECE_TYPE_DATA_DATA)
    TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, kSource, function, "Current piece not data type");
  // The path field holds 4087 bytes and the NUL; a longer path would be
  // cut and land somewhere else.
  if (path.size() >= WRITE_PATH_SIZE)
    TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, kSource, function, path.c_str());
  const uint32_t size = GetDataData_Size();
  const unsigned char* data = GetDataData_Data();
  const TQ::YString hash = GetDataData_Hash();
  if (size > UINT32_MAX - WRITE_DATA_OFFSET)
    TQ::YRaise(CRITICAL, 36, 0, __LINE__, kSource, function);

  WriteBufferPtr buffer = m_writeQueue.GetFreeEntry(true);
  try {
    buffer->Resize(size + WRITE_DATA_OFFSET, false);
    _tagDISK_WRITE_PART* part = buffer->Cast<_tagDISK_WRITE_PART>();
    memcpy(part->path, path.c_str(), path.size() + 1);
    memcpy(part->data, data, size);
    memset(part->hash, 0, sizeof part->hash);
    strncpy(part->hash, hash.c_str(), sizeof part->hash - 1);
    part->dataSize = size;
    part->mode = mode;
  } catch (const TQ::YError&) {
    // A piece without data cannot be viewed as a write part: the buffer
    // goes home so that the pool stays whole.
    buffer->Resize(0, false);
    m_writeQueue.PutFreeEntry(buffer, true);
    throw;
  }
  if (SvcGetGlobalDataEx()->traceEnabled[BACKUP])
    Msg(BACKUP, "Submitting file for write %s with mode %u", path.c_str(), uint32_t{mode});
  m_writeQueue.PutUsedEntry(buffer, false);
}

void YEntOdsVamBackupObject::WriteData_Thread(TQ::YThread* thread) {
  try {
    // Drains what was queued before a stop: Close declares the queue
    // complete first, the destructor aborts it.
    while (!thread->IsTerminated() || m_writeQueue.HasUsedEntry()) {
      // Stays in the used list while it is written, so that
      // FlushPieceDataQueue waits for it.
      const WriteBufferPtr buffer = m_writeQueue.GetUsedEntryRef();
      const _tagDISK_WRITE_PART* part = buffer->Cast<_tagDISK_WRITE_PART>();
      const TQ::YString computed = TQ::YKtsHash::KtsHash(part->data, part->dataSize);
      if (strcmp(computed.c_str(), part->hash) != 0) {
        Msg(CRITICAL, "Failed to validate checked %s against %s", computed.c_str(), part->hash);
        TQ::YRaiseInfo(CRITICAL, kHashMismatch, 0, __LINE__, kSource,
                       "ODS::YEntOdsVamBackupObject::WriteData_Thread", part->hash);
      }
      switch (part->mode) {
        case WRITE_MODE_BUFFERED:
          WriteData_Buffered(part);
          break;
        case WRITE_MODE_DIRECT:
          WriteData_Direct(part);
          break;
        case WRITE_MODE_FLUSH:
          WriteData_Flush(part);
          break;
        case WRITE_MODE_SYNC:
          WriteData_Sync(part);
          break;
        default:
          break;
      }
      m_writeQueue.MoveUsedEntryToFree(buffer);
    }
  } catch (const TQ::YError& error) {
    if (error.GetCcode() == kQueueEnd) return;
    // The destructor's abort carries no error: nothing failed.
    if (thread->IsTerminated() && AbortedWithoutError()) return;
    Msg(CRITICAL, "Write thread failed to write %s", error.GetSummary().c_str());
    m_writeQueue.Abort(error);
    throw;
  }
}

bool YEntOdsVamBackupObject::AbortedWithoutError() {
  try {
    return m_writeQueue.IsAborted();
  } catch (const TQ::YError&) {
    return false;
  }
}

void YEntOdsVamBackupObject::WriteData_Buffered(const _tagDISK_WRITE_PART* part) {
  Msg(BACKUP, "Writing data as buffered mode ");
  TQ::YFile file;
  WriteWhole(file, part, kWriteCreate);
  file.Close();
}

void YEntOdsVamBackupObject::WriteData_Direct(const _tagDISK_WRITE_PART* part) {
  Msg(BACKUP, "Writing data as direct i/o mode ");
  TQ::YFile file;
  WriteWhole(file, part, kWriteCreate | FILE_MODE_WRITE_THROUGH);
  const uint32_t tail = (WRITE_BLOCK_SIZE - part->dataSize % WRITE_BLOCK_SIZE) % WRITE_BLOCK_SIZE;
  if (tail != 0) file.Write(tail, kZeroBlock);
  file.Close();
  file.Open(TQ::YString(part->path), kReadWriteExisting);
  file.SetLength(part->dataSize);
  file.Close();
}

void YEntOdsVamBackupObject::WriteData_Flush(const _tagDISK_WRITE_PART* part) {
  Msg(BACKUP, "Writing data as direct flush mode ");
  TQ::YFile file;
  WriteWhole(file, part, kWriteCreate);
  file.Flush();
  file.Close();
}

void YEntOdsVamBackupObject::WriteData_Sync(const _tagDISK_WRITE_PART* part) {
  Msg(BACKUP, "Writing data as direct sync mode ");
  TQ::YFile file;
  WriteWhole(file, part, kWriteCreate | FILE_MODE_NO_BUFFERING);
  file.Close();
}

void YEntOdsVamBackupObject::ValidatePieceWrite(const _tagDISK_WRITE_PART* part) {
  TQ::YFile file;
  file.Open(TQ::YString(part->path), FILE_MODE_READ);
  const uint32_t done = file.ReadEx(part->dataSize, nullptr);
  const TQ::YString computed = TQ::YKtsHash::KtsHash(file.GetBuffer().GetVoidPtr(), done);
  if (strcmp(computed.c_str(), part->hash) != 0 && SvcGetGlobalDataEx()->traceEnabled[CRITICAL])
    Msg(CRITICAL, "Disk write vailidation failed on part %s (%s) with calculated hash %s",
        part->path, part->hash, computed.c_str());
  file.Close();
}

}  // namespace ODS
