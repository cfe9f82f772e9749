/*
 * Writes Exchange files and transaction logs into the data stream of a backup object. Everything
 * passes through Ex2WriteBuffer, which cuts it into service buffers and keeps the running offset
 * and totals in the shared Ex2BackupWork. A file entry is a header, the name and then the content
 * read in chunks; the log part is a header and name table followed by one such entry per log.
 * Errors travel up as an Ex2Result whose kind tells a service status from an ESE error, and the
 * first one stops the writing.
 */
#include "ods/dd/exc/backup_writer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ods/dd/exc/ese_calls.h"
#include "ods/dd/exc/stream_format.h"
#include "ods/dd/exc/system_profile.h"
#include "ods/service/buffer_calls.h"
#include "platform/utf16_text.h"
#include "sup/core/memory.h"
#include "sup/file/file_api.h"
#include "sup/trace/trace.h"

namespace {

// kDefaultBuffer is the default size in bytes: 32 << 20 is 0x2000000.
enum : uint32_t { kDefaultBufferMiB = 32, kDefaultBuffer = 0x2000000, kDirectory = 0x10 };

Ex2Result Failed(uint32_t kind, uint32_t code) { return {kind, code}; }

// The copy buffer, tracked, freed when it goes.
struct CopyBuffer {
  void* bytes = nullptr;
  ~CopyBuffer() { SvcReleaseMemory(bytes); }
};

}  // namespace

// Splits the bytes over as many buffers as they need. With room for 65536, a write of 100000 goes
// out as 65536 and then 34464, the second at an offset 65536 higher.
Ex2Result Ex2WriteBuffer(Ex2BackupWork* work, const void* bytes, uint32_t length) {
  Msg(EXCHANGE_DETAIL, "EX2: Writing [%ld] bytes to buffer", length);
  // Empty input counts as success and returns before the attributes are sent.
  if (length == 0) {
    Msg(EXCHANGE, "EX2: Error: empty buffer to write");
    return {EX2_OK, 0};
  }
  _tagODSOBJECT* object = work->object;
  // The attributes have to precede the first data. The flag is set only after they went out, so a
  // failed attempt does not count as sent.
  if (!work->attributesSent) {
    Msg(EXCHANGE, "EX2: Put Attributes");
    if (uint32_t status = OdsClsReadPutAttributes(object)) {
      Msg(CRITICAL, "EX2: OdsClsReadPutAttributes failed [%d]", status);
      return Failed(EX2_STATUS, status);
    }
    work->streamOffset = 0;
    work->attributesSent = 1;
  }
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    _tagSYSIO* buffer = nullptr;
    if (uint32_t status = OdsClsReadGetBuffer_Trace(__FILE__, __LINE__, object, &buffer)) {
      Msg(CRITICAL, "EX2: OdsClsReadGetBuffer failed [%d]", status);
      return Failed(EX2_STATUS, status);
    }
    _tagODSDATAHDR* header = PrvDataHeader(buffer);
    header->logicalStreamId = ODS_LOG_STREAM_DATA;
    header->physicalStreamId = 0;
    header->offset = work->streamOffset;
    // In a buffer just obtained this field holds the room for payload. It must be read before it
    // is overwritten below with the count actually copied.
    const uint32_t room = header->uncompressedSize;
    const uint32_t count = std::min(room, length);
    if (count == length)
      Msg(EXCHANGE_DETAIL, "EX2: copy the entire buffer");
    else
      Msg(EXCHANGE_DETAIL, "EX2: [%d] remains to copy", length - count);
    memcpy(PrvPayload(buffer), from, count);
    header->uncompressedSize = count;
    work->streamOffset += count;
    work->totalBytes += count;
    from += count;
    length -= count;
    if (uint32_t status = OdsClsReadPutBuffer_Trace(__FILE__, __LINE__, object, buffer)) {
      Msg(CRITICAL, "EX2: OdsClsReadPutBuffer failed [%d]", status);
      return Failed(EX2_STATUS, status);
    }
  }
  return {EX2_OK, 0};
}

uint32_t Ex2CopyBufferSize() {
  const uint32_t mib = Ex2ConfiguredDword("configuration", "excBufferSize", kDefaultBufferMiB);
  // The shift drops high bits: 4096 MiB becomes 0 and so falls back to the default, while 4097 MiB
  // becomes 1 MiB.
  const uint32_t size = mib << 20;  // in 32 bits, as configured sizes always were
  return size ? size : kDefaultBuffer;
}

Ex2Result Ex2WriteFileEntry(Ex2BackupWork* work, void* context, const char16_t* path) {
  const std::string name = Ex2Narrow(path);
  Msg(EXCHANGE, "EX2: Backup Exchange file %s", name.c_str());
  const uint32_t size = Ex2CopyBufferSize();
  Msg(EXCHANGE, "Using buffer of size: %i", size);
  CopyBuffer copy;
  // Allocated before the file is opened, so a failure here leaves no file to close.
  if (uint32_t status = SvcAllocateMemory(size, 0, "EdbImg", &copy.bytes))
    return Failed(EX2_STATUS, status);
  uint32_t attributes = 0;
  // If the attributes cannot be read, the entry is treated as a plain file.
  const bool directory =
      SvcGetEntryAttributes(0, name.c_str(), &attributes) == 0 && (attributes & kDirectory);
  void* file = nullptr;
  uint64_t length = 0;
  if (uint32_t result = Ex2OpenFile(context, path, size, &file, &length)) {
    Msg(CRITICAL, "EX2: File open %s failed (%ld)", name.c_str(), result);
    return Failed(EX2_ESE, result);
  }
  // The name length counts the closing NUL, which is written too: "a.log" gives 6.
  const _tagEX2_FILE_HDR header = Ex2FileHeader(length, directory, uint32_t(name.size() + 1));
  Ex2Result result = Ex2WriteBuffer(work, &header, sizeof(header));
  if (result.kind == EX2_OK) result = Ex2WriteBuffer(work, name.c_str(), uint32_t(name.size() + 1));
  // A directory gets only its header and name. For a file the loop ends at ESE's end-of-file code,
  // at a read of 0 bytes, or at the first read or write error.
  while (result.kind == EX2_OK && !directory) {
    uint32_t read = 0;
    const uint32_t error = Ex2ReadFile(context, file, copy.bytes, size, &read);
    if (error == platform::ESE_END_OF_FILE) {
      Msg(EXCHANGE, "EX2: End of file");
      break;
    }
    if (error) {
      Msg(CRITICAL, "EX2: Unable to read database (%ld)", error);
      result = Failed(EX2_ESE, error);
      break;
    }
    Msg(EXCHANGE_DETAIL, "EX2: Read [%d] from Exch", read);
    if (read == 0) break;
    result = Ex2WriteBuffer(work, copy.bytes, read);
  }
  // Reached on every path once the file is open. A close error is reported only when nothing
  // failed earlier, so it cannot hide the first cause.
  const uint32_t closed = Ex2CloseFile(context, file);
  if (result.kind == EX2_OK && closed) result = Failed(EX2_ESE, closed);
  return result;
}

Ex2Result Ex2WriteLogPart(Ex2BackupWork* work, void* context) {
  Msg(EXCHANGE, "EX2: Getting log names");
  char16_t* list = nullptr;
  if (uint32_t result = Ex2GetLogAndPatchFiles(context, &list)) return Failed(EX2_ESE, result);
  std::vector<std::u16string> logs;
  // The list is a run of NUL-terminated names closed by an empty one; the + 1 steps over each NUL.
  // A null list gives no names.
  for (const char16_t* at = list; at && *at; at += std::char_traits<char16_t>::length(at) + 1)
    logs.emplace_back(at);
  // The names were copied into logs above, so ESE's list can be freed before they are used.
  Ex2Ese().free(list);
  Msg(EXCHANGE, "EX2: %ld transaction logs to backup", uint32_t(logs.size()));
  Msg(EXCHANGE, "EX2: Copying log file names to header ...");
  _tagEX2_LOG_HDR header{};
  std::vector<uint8_t> table;
  if (uint32_t status = Ex2LogHeader(logs, &header, &table)) return Failed(EX2_STATUS, status);
  Msg(EXCHANGE, "EX2: Successfully copied log file names");
  Ex2Result result = Ex2WriteBuffer(work, &header, sizeof(header));
  if (result.kind == EX2_OK && !table.empty())
    result = Ex2WriteBuffer(work, table.data(), uint32_t(table.size()));
  for (size_t i = 0; result.kind == EX2_OK && i < logs.size(); ++i)
    result = Ex2WriteFileEntry(work, context, logs[i].c_str());
  // Nothing may be truncated until every log has been written, since truncation would remove logs
  // that this backup does not hold.
  if (result.kind != EX2_OK) return result;
  if (work->backupType == EX2_BACKUP_DIFFERENTIAL) {
    Msg(EXCHANGE,
        "EX2: Backup is being run in Differential Mode. Transaction logs will not be truncated.");
  } else if (work->backupType == EX2_BACKUP_COPY) {
    Msg(EXCHANGE, "EX2: Backup is being run in Copy Mode. Transaction logs will not be truncated.");
  } else {
    // Full and incremental backups come here, as does any other type not tested above.
    Msg(EXCHANGE, "EX2: Truncating transaction logs");
    if (uint32_t error = Ex2TruncateLogs(context)) {
      Msg(CRITICAL, "EX2: Unable to truncate transaction logs. Error [0x%x]", error);
      return Failed(EX2_ESE, error);
    }
  }
  return result;
}
