/*
 * Lists both MTA folders completely before an entry is written, because the header ahead of the
 * entries carries their number and paths. The entries are then written from those lists, one file
 * open at a time, and their number is checked against the header. Bytes leave through a sink, so
 * the stream logic does not depend on where they go; the object read supplies one that gathers
 * them into large blocks and must be flushed at the end. The first result other than EX2_OK stops
 * the work and goes up unchanged.
 */
#include "ods/dd/exc/mta_backup.h"

#include <algorithm>
#include <memory>

#include "ods/dd/exc/backup_writer.h"
#include "ods/dd/exc/exchange_version.h"
#include "ods/dd/exc/group_backup.h"
#include "ods/dd/exc/mta_directories.h"
#include "ods/dd/exc/stream_format.h"
#include "platform/file_system.h"
#include "platform/utf16_text.h"
#include "sup/core/memory.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kTooLong = 3269, kShortFile = 38, kDirectoryChars = 260 };

Ex2Result TooLong() {
  Msg(CRITICAL, "EX2: Destination buffer is not large enough to store the paths of all MTA files");
  return {EX2_STATUS, kTooLong};
}

// The copy buffer, tracked, freed when it goes.
struct CopyBuffer {
  void* bytes = nullptr;
  uint32_t size = 0;
  ~CopyBuffer() { SvcReleaseMemory(bytes); }
};

// Each level of the walk owns one search, closed on the early returns as well.
struct Search {
  HANDLE handle = nullptr;
  ~Search() {
    if (handle) platform::Files()->FindClose(handle);
  }
};

// relative is empty or ends in "\", since "*" and the names are joined straight to it. chars is
// shared by all levels, so the limit holds for the whole list and not for one folder.
Ex2Result Walk(const std::string& directory, const std::string& relative,
               std::vector<std::u16string>* list, size_t* chars) {
  platform::FileSystem* files = platform::Files();
  Search search;
  WIN32_FIND_DATAW found{};
  const uint32_t error = files->FindFirst(directory + relative + "*", &search.handle, &found);
  // A missing folder gives an empty list, not an error; this also covers a subfolder deleted after
  // it was listed.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {EX2_OK, 0};
  if (error) {
    Msg(CRITICAL, "EX2: Unable to list %s%s (%ld)", directory.c_str(), relative.c_str(), error);
    return {EX2_ESE, error};
  }
  do {
    const std::u16string name = Ex2WideField(found.cFileName, 260);
    // Following these two names would walk the same folders without end.
    if (name == u"." || name == u"..") continue;
    const std::string path = relative + Ex2Narrow(name);
    const std::u16string wide = platform::Utf8ToUtf16Text(path);
    // The list's texts and the empty one that ends it.
    *chars += wide.size() + 1;
    // "ab" and "ab\c" count 3 + 5 = 8, and 9 with the ending NUL. A count of 8191 still fits; 8192
    // does not.
    if (*chars + 1 > EX2_MTA_LIST_CHARS) return TooLong();
    list->push_back(wide);
    const uint32_t attributes = found.dwFileAttributes;
    // A link may lead back to a folder above it, and the walk would then not end.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      const Ex2Result below = Walk(directory, path + "\\", list, chars);
      if (below.kind != EX2_OK) return below;
    }
  } while (files->FindNext(search.handle, &found) == 0);
  return {EX2_OK, 0};
}

// Headers, names and contents gathered into buffers of 1 MiB: a buffer
// of the service for each small header or name would cost a transfer each.
class Gathered {
 public:
  // The room is reserved once; the buffer does not grow past kGather, so the inserts do not
  // reallocate.
  explicit Gathered(Ex2BackupWork* work) : work_(work) { bytes_.reserve(kGather); }
  Ex2Result Add(const void* bytes, uint32_t length) {
    const auto* from = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
      // With 1048570 bytes held and 20 to add, the first part is 6, which fills and flushes the
      // buffer, and the second is 14.
      const uint32_t part = std::min<uint32_t>(length, uint32_t(kGather - bytes_.size()));
      bytes_.insert(bytes_.end(), from, from + part);
      from += part;
      length -= part;
      // A full buffer must go out at once: left full, the next part would be 0 and the loop would
      // not advance.
      if (bytes_.size() == kGather) {
        const Ex2Result flushed = Flush();
        if (flushed.kind != EX2_OK) return flushed;
      }
    }
    return {EX2_OK, 0};
  }
  // Also sends a partly filled buffer. The destructor does not do this, so the caller must flush
  // after the last Add.
  Ex2Result Flush() {
    if (bytes_.empty()) return {EX2_OK, 0};
    const Ex2Result result = Ex2WriteBuffer(work_, bytes_.data(), uint32_t(bytes_.size()));
    // The bytes are dropped even when the write failed, so the caller must stop on a failure and
    // not retry.
    bytes_.clear();
    return result;
  }

 private:
  static constexpr size_t kGather = 1 << 20;
  Ex2BackupWork* work_;
  std::vector<uint8_t> bytes_;
};

struct OpenFile {
  HANDLE handle = nullptr;
  ~OpenFile() {
    if (handle) platform::Files()->CloseFile(handle);
  }
};

// One entry: the header and UTF-16 name, and a file's content, exactly the
// size the header gives.
Ex2Result WriteEntry(const Ex2StreamSink& sink, const std::string& path, CopyBuffer* copy) {
  Msg(EXCHANGE, "EX2: Backing up MTA file [%s]", path.c_str());
  platform::FileSystem* files = platform::Files();
  uint32_t attributes = 0;
  if (uint32_t error = files->GetAttributes(path, &attributes)) {
    Msg(CRITICAL, "EX2: File open %s failed (%ld)", path.c_str(), error);
    return {EX2_ESE, error};
  }
  // The attributes are read afresh, not kept from the walk. A folder is not opened; its size stays
  // 0, so only header and name are written.
  const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
  OpenFile file;
  uint64_t size = 0;
  if (!directory) {
    // Opened for writing too, so that nothing changes it while it is read.
    uint32_t error = files->CreateFile(
        path, platform::GENERIC_READ | platform::GENERIC_WRITE, platform::FILE_SHARE_READ,
        platform::OPEN_EXISTING,
        platform::FILE_FLAG_SEQUENTIAL_SCAN | platform::FILE_FLAG_BACKUP_SEMANTICS, &file.handle);
    // Cleared so that the destructor does not close whatever a failed open left in the handle.
    if (error)
      file.handle = nullptr;
    else
      error = files->GetFileSize(file.handle, &size);
    if (error) {
      Msg(CRITICAL, "EX2: File open %s failed (%ld)", path.c_str(), error);
      return {EX2_ESE, error};
    }
  }
  const std::u16string name = platform::Utf8ToUtf16Text(path);
  // The size in bytes with the NUL: a path of 4 UTF-16 units gives (4 + 1) * 2 = 10.
  const uint32_t nameBytes = uint32_t((name.size() + 1) * 2);
  const _tagEX2_FILE_HDR header = Ex2FileHeader(size, directory, nameBytes);
  Ex2Result result = sink(&header, sizeof(header));
  if (result.kind == EX2_OK) result = sink(name.c_str(), nameBytes);
  // Reads no further than the size in the header: 10 bytes with a buffer of 4 are asked for as 4,
  // 4 and 2. left falls by what was really read, so a short read only adds a round.
  for (uint64_t left = size; result.kind == EX2_OK && left > 0;) {
    const uint32_t want = uint32_t(std::min<uint64_t>(copy->size, left));
    uint32_t read = 0;
    uint32_t error = files->ReadFile(file.handle, copy->bytes, want, &read);
    // A file that shrank under the header's size would cut the stream.
    if (error == 0 && read == 0) error = kShortFile;
    if (error) {
      Msg(CRITICAL, "EX2: Unable to read database (%ld)", error);
      return {EX2_ESE, error};
    }
    result = sink(copy->bytes, read);
    left -= read;
  }
  return result;
}

// directory must end in "\", as the paths are joined to it directly. written counts on across
// calls and takes in only entries written completely.
Ex2Result WriteEntries(const Ex2StreamSink& sink, const std::string& directory,
                       const std::vector<std::u16string>& list, CopyBuffer* copy,
                       uint32_t* written) {
  for (const std::u16string& path : list) {
    const Ex2Result result = WriteEntry(sink, directory + Ex2Narrow(path), copy);
    if (result.kind != EX2_OK) return result;
    ++*written;
  }
  return {EX2_OK, 0};
}

Ex2Result BackupWork(uint32_t classId, const Ex2StreamSink& sink) {
  if (classId != EX2_CLASS_MTA) {
    Msg(CRITICAL, "EX2: Error (%ld) converted to hrError", 3000);
    return {EX2_STATUS, 3000};
  }
  const _tagEX2_COUNT_HDR count = Ex2CountHeader(Ex2ServicePackBuild(), 1);
  Msg(EXCHANGE, "EX2: Writing count header. (V%d, B%d, C%d)", count.version, count.servicePackBuild,
      count.count);
  Ex2Result result = sink(&count, sizeof(count));
  if (result.kind != EX2_OK) return result;

  std::string database, run;
  // The count header is already out here, so a failure from this point on leaves a begun stream
  // behind.
  if (uint32_t status = Ex2MtaDirectories(&database, &run)) return {EX2_STATUS, status};
  const std::u16string databaseWide = platform::Utf8ToUtf16Text(database);
  const std::u16string runWide = platform::Utf8ToUtf16Text(run);
  // The header's fields would cut a longer folder, and the restore would
  // then write elsewhere.
  if (databaseWide.size() > kDirectoryChars || runWide.size() > kDirectoryChars) {
    Msg(CRITICAL, "EX2: MTA directory [%s] or [%s] is longer than 260 characters", database.c_str(),
        run.c_str());
    return {EX2_STATUS, kTooLong};
  }
  std::vector<std::u16string> list1, list2;
  result = Ex2MtaList(database, &list1);
  // When both folders are the same, the second list stays empty; otherwise each file would be
  // listed and written twice.
  const bool twoFolders = Utf8icmp(database.c_str(), run.c_str()) != 0;
  if (result.kind == EX2_OK && twoFolders) result = Ex2MtaList(run, &list2);
  if (result.kind != EX2_OK) return result;

  // make_unique zeroes the structure, which is written out whole, so unused room in it carries no
  // stray memory into the stream.
  auto header = std::make_unique<_tagEX2_MTA_HDR>();
  if (Ex2MtaHeader(uint32_t(list1.size() + list2.size()), databaseWide, runWide, list1, list2,
                   header.get()))
    return {EX2_STATUS, kTooLong};
  Msg(EXCHANGE, "EX2: Writing MTA backup header. (V%d, C%d, CC1%d, CC2%d)", header->version,
      header->count, header->list1Chars, header->list2Chars);
  result = sink(header.get(), sizeof(*header));
  if (result.kind != EX2_OK) return result;

  CopyBuffer copy;
  copy.size = Ex2CopyBufferSize();
  if (uint32_t status = SvcAllocateMemory(copy.size, 0, "EdbImg", &copy.bytes))
    return {EX2_STATUS, status};
  uint32_t written = 0;
  Msg(EXCHANGE, "EX2: Processing database directory files");
  result = WriteEntries(sink, database, list1, &copy, &written);
  if (result.kind != EX2_OK) return result;
  Msg(EXCHANGE, "EX2: Processing run directory files");
  result = WriteEntries(sink, run, list2, &copy, &written);
  if (result.kind != EX2_OK) return result;
  const uint32_t expected = header->count;
  // The header has promised this number of entries to the reader: lists of 3 and 2 paths must give
  // 5.
  if (written != expected) return {EX2_STATUS, EX2_STREAM_ERROR};
  return {EX2_OK, 0};
}

}  // namespace

// On failure the list may hold the entries found so far, so it is of use only with EX2_OK.
Ex2Result Ex2MtaList(const std::string& directory, std::vector<std::u16string>* list) {
  list->clear();
  size_t chars = 0;
  return Walk(directory, "", list, &chars);
}

Ex2Result LclMtaBackupWork(uint32_t classId, const Ex2StreamSink& sink) {
  Msg(EXCHANGE, "EX2: Beginning backup of MTA");
  const Ex2Result result = BackupWork(classId, sink);
  Msg(EXCHANGE, "EX2: Ending backup of MTA");
  return result;
}

uint32_t Ex2ReadMta(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object) {
  return Ex2ReadObject(instance, object, "EX2: MTA backup thread has started",
                       "EX2: MTA backup failed [%d]", [object](Ex2BackupWork* work) {
                         Gathered gathered(work);
                         // The last partial block is sent only after success; on failure it is
                         // dropped and the first error is kept. gathered lives in this call, so
                         // the sink may hold it by reference.
                         Ex2Result result = LclMtaBackupWork(
                             object->classId, [&gathered](const void* bytes, uint32_t length) {
                               return gathered.Add(bytes, length);
                             });
                         if (result.kind == EX2_OK) result = gathered.Flush();
                         return result;
                       });
}
