/*
 * Writes storage-group files from the restore stream and clears old logs from a folder. For each
 * entry the header and name are read, the target path is settled, and the content is copied in
 * pieces either through the ESE restore client or into a plain file. Which way is taken is decided
 * anew for each entry and noted in useEseFileApi. OpenTarget owns whatever was opened, so an early
 * return closes it too.
 */
#include "ods/dd/exc/restore_files.h"

#include <algorithm>
#include <memory>
#include <new>

#include "ods/dd/exc/backup_writer.h"
#include "ods/dd/exc/ese_calls.h"
#include "platform/file_system.h"
#include "platform/utf16_text.h"
#include "sup++/file/path_confinement.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kSharingViolation = 32, kShortWrite = 19, kNoMemory = 8 };

// Closes what the entry opened, whichever way it was written.
struct OpenTarget {
  Ex2FileTarget* files = nullptr;
  void* eseFile = nullptr;
  HANDLE plain = nullptr;
  // Returns the result of the ESE close, or 0 when no ESE file was open. Both handles are cleared,
  // so a second call, such as the destructor's after an explicit close, does nothing.
  uint32_t Close() {
    uint32_t result = 0;
    if (eseFile) result = Ex2RestoreCloseFile(files->context, eseFile);
    if (plain) platform::Files()->CloseFile(plain);
    eseFile = nullptr;
    plain = nullptr;
    return result;
  }
  ~OpenTarget() { Close(); }
};

// Replaces a file that exists already, and opens it without sharing.
Ex2Result OpenPlain(const std::string& target, OpenTarget* open) {
  const uint32_t error =
      platform::Files()->CreateFile(target, platform::GENERIC_WRITE, 0, platform::CREATE_ALWAYS,
                                    platform::FILE_FLAG_SEQUENTIAL_SCAN, &open->plain);
  if (error == 0) return {EX2_OK, 0};
  // Keeps the destructor from closing a handle that was never opened.
  open->plain = nullptr;
  Msg(EXCHANGE, "EX2: Unable to open %s (%ld)", target.c_str(), error);
  if (error == kSharingViolation) {
    Msg(CRITICAL, "EX2: Make sure the Store service has been");
    Msg(CRITICAL, "EX2: stopped before restoring.");
  }
  return {EX2_ESE, error};
}

// Writes through whichever handle is open. The ESE call reports only an error, while the plain
// write also reports how much it stored and has to be checked for that.
Ex2Result WritePart(Ex2FileTarget* files, OpenTarget* open, const uint8_t* bytes, uint32_t length) {
  if (open->eseFile) {
    if (uint32_t error = Ex2RestoreWriteFile(files->context, open->eseFile, bytes, length))
      return {EX2_ESE, error};
    return {EX2_OK, 0};
  }
  Msg(EXCHANGE_DETAIL, "EX2: Writing %ld bytes to file", length);
  uint32_t written = 0;
  if (uint32_t error = platform::Files()->WriteFile(open->plain, bytes, length, &written)) {
    Msg(CRITICAL, "EX2: Unable to write file (%ld)", error);
    return {EX2_ESE, error};
  }
  // A short write without an error still counts as a failure, since the next part would land at
  // the wrong offset.
  if (written != length) {
    Msg(CRITICAL, "EX2: Requested %d bytes written and only wrote %d bytes.", length, written);
    return {EX2_STATUS, kShortWrite};
  }
  return {EX2_OK, 0};
}

}  // namespace

bool Ex2LeafName(const std::string& name, std::string* leaf) {
  // Both separators count, so "C:\db\priv.edb" and "db/priv.edb" give "priv.edb". The leaf is set
  // even when the answer is false, so callers must look at the answer first.
  const size_t cut = name.find_last_of("\\/");
  *leaf = cut == std::string::npos ? name : name.substr(cut + 1);
  // ":" would name a stream of another file.
  return TQ::YPathConfinement::IsPlainName(*leaf) && leaf->find(':') == std::string::npos;
}

Ex2Result Ex2RestoreFileEntry(Ex2FileTarget* files, const std::string& target,
                              const std::string& folder) {
  _tagEX2_FILE_HDR header{};
  std::string name;
  // On success the source stands at the first content byte, which the copy loop below relies on.
  if (uint32_t status = Ex2ReadFileEntry(files->source, false, &header, &name))
    return {EX2_STATUS, status};
  std::string path = target;
  // A given target wins, and the name from the stream is then only traced. Without one the
  // stream's name decides, but only its leaf is used, so folders named in the stream have no
  // effect.
  if (path.empty()) {
    std::string leaf;
    if (!Ex2LeafName(name, &leaf)) {
      Msg(CRITICAL, "EX2: File name from tape [%s] is not a plain file name", name.c_str());
      return {EX2_STATUS, EX2_STREAM_ERROR};
    }
    path = folder + leaf;
  }
  Msg(EXCHANGE, "EX2: Restoring exchange file %s", name.c_str());
  Msg(EXCHANGE, "EX2: TargetName [%s]", path.c_str());
  Msg(EXCHANGE, "EX2: FileName from tape [%s]", name.c_str());
  // A directory entry has no content and makes nothing.
  if (header.directory) return {EX2_OK, 0};

  OpenTarget open;
  open.files = files;
  // Cleared for each entry, because the same Ex2FileTarget may have served an ESE file before.
  files->useEseFileApi = 0;
  if (!files->moveRestore) {
    const std::u16string wide = platform::Utf8ToUtf16Text(path);
    const uint32_t result = Ex2RestoreOpenFile(files->context, wide.c_str(), &open.eseFile);
    if (result == 0) {
      files->useEseFileApi = 1;
    } else {
      open.eseFile = nullptr;
      // This one code means that ESE does not take the file, and the plain open below follows. Any
      // other failure is final.
      if (result != platform::ESE_NOT_AN_ESE_FILE) return {EX2_ESE, result};
    }
  }
  if (!files->useEseFileApi) {
    const Ex2Result opened = OpenPlain(path, &open);
    if (opened.kind != EX2_OK) return opened;
  }

  // No larger than the file: a log needs no 32 MiB.
  const uint64_t fileSize = header.size;  // packed: read once, never by reference
  // An empty file still gets a buffer of 1 byte, so the size is never 0, and the copy loop does
  // not run. A file of 5000 bytes gets 5000 if the copy buffer size is at least that.
  const uint32_t size =
      uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(Ex2CopyBufferSize(), fileSize)));
  // The nothrow form gives null on failure, which is turned into a status instead of an exception.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (!buffer) {
    Msg(CRITICAL, "EX2: Unable to allocate buffer for file restore.");
    return {EX2_STATUS, kNoMemory};
  }
  Msg(EXCHANGE, "EX2: Total file size to restore [%d]", uint32_t(fileSize));
  // Takes exactly fileSize bytes from the source, so that the next entry's header is next in the
  // stream.
  for (uint64_t left = fileSize; left > 0;) {
    const uint32_t part = uint32_t(std::min<uint64_t>(size, left));
    if (uint32_t status = files->source->Read(buffer.get(), part)) {
      Msg(CRITICAL, "EX2: Unable to read file (%ld)", status);
      return {EX2_STATUS, status};
    }
    const Ex2Result written = WritePart(files, &open, buffer.get(), part);
    if (written.kind != EX2_OK) return written;
    left -= part;
  }
  // Closed explicitly because the destructor drops the result, and an ESE file whose close fails
  // must not count as restored. On the earlier error returns the first error matters more and the
  // destructor's close is enough.
  if (uint32_t result = open.Close()) return {EX2_ESE, result};
  return {EX2_OK, 0};
}

uint32_t Ex2DeleteOldLogs(const std::string& group, const std::string& folder) {
  Msg(EXCHANGE, "EX2: Detecting transaction logs for Storage Group [%s] under [%s]", group.c_str(),
      folder.c_str());
  platform::FileSystem* fs = platform::Files();
  HANDLE search = nullptr;
  WIN32_FIND_DATAW found{};
  uint32_t error = fs->FindFirst(folder + "\\*.log", &search, &found);
  // A folder without logs is a success with nothing to do; other search errors go back to the
  // caller.
  if (error == ERROR_FILE_NOT_FOUND) return 0;
  if (error) return error;
  Msg(EXCHANGE, "EX2: Attempting to delete old transaction logs in [%s]", folder.c_str());
  do {
    // In a do-while loop, continue goes to the condition, so the search still moves on to the next
    // entry.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string name;
    platform::Utf16ToUtf8Text(found.cFileName, &name);
    const std::string path = folder + "\\" + name;
    // A log that cannot be deleted is traced and passed over; the remaining ones are still tried
    // and the function still returns 0.
    if (uint32_t failed = fs->DeleteFile(path))
      Msg(EXCHANGE, "EX2: Delete file [%s], failed with [%lu]", path.c_str(), failed);
    else
      Msg(EXCHANGE, "EX2: Deleted file [%s]", path.c_str());
  } while (fs->FindNext(search, &found) == 0);
  fs->FindClose(search);
  return 0;
}
