/*
 * Restores the MTA's files from a byte stream into this machine's two MTA folders. The headers are
 * read first, then the service pack, the folders and each listed path are checked, and only then
 * are folders and files made. The entries must arrive in the order of the header's two lists,
 * list1 below the database folder and list2 below the run folder. Each step returns an Ex2Result
 * and the first failure ends the restore; what was written up to then stays in place. Ex2WriteMta
 * runs this over the object's write buffers and turns the result into a status.
 */
#include "ods/dd/exc/mta_restore.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ods/dd/exc/backup_writer.h"
#include "ods/dd/exc/exchange_version.h"
#include "ods/dd/exc/group_restore.h"
#include "ods/dd/exc/mta_directories.h"
#include "ods/dd/exc/restore_reader.h"
#include "ods/dd/exc/result_mapping.h"
#include "ods/dd/exc/server_name.h"
#include "platform/file_system.h"
#include "platform/utf16_text.h"
#include "sup++/file/path_confinement.h"
#include "sup/config/path_map.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  kShortWrite = 19,
  kNoMemory = 8,
  kAlreadyExists = 183,
  kList1Units = 8192,
  kList2Units = 8200,
};

// The common answer for a stream whose content does not fit what is expected of it, as opposed to
// a failed call.
Ex2Result Refused() { return {EX2_STATUS, EX2_STREAM_ERROR}; }

// Bytes already read, then the rest of the source: a stream that begins
// with the MTA header has its first 32 bytes taken by the look at the
// signature.
class PrefixedSource : public Ex2StreamSource {
 public:
  PrefixedSource(const uint8_t* prefix, uint32_t size, Ex2StreamSource* rest)
      : prefix_(prefix, prefix + size), rest_(rest) {}
  uint32_t Read(void* buffer, uint32_t size) override {
    auto* to = static_cast<uint8_t*>(buffer);
    // With all 32 prefix bytes unread, a read of 40 takes 32 from here and asks the rest for 8.
    // Once the prefix is used up, part is 0 and the whole read goes to the rest.
    const uint32_t part = std::min<uint32_t>(size, uint32_t(prefix_.size() - at_));
    memcpy(to, prefix_.data() + at_, part);
    at_ += part;
    return part == size ? 0 : rest_->Read(to + part, size - part);
  }

 private:
  std::vector<uint8_t> prefix_;
  size_t at_ = 0;
  Ex2StreamSource* rest_;
};

// Splits a block of zero-terminated strings that ends with an empty one. For "a", 0, "bc", 0, 0
// the index goes 0, 2, 5 and stops there, giving "a" and "bc". A block that begins with 0 gives an
// empty list, and units bounds where a string may begin.
std::vector<std::string> List(const char16_t* list, size_t units) {
  std::vector<std::string> paths;
  for (size_t at = 0; at < units && list[at];) {
    const std::u16string text(list + at);
    paths.push_back(Ex2Narrow(text));
    at += text.size() + 1;
  }
  return paths;
}

// Accepts a stream with or without a count header in front of the MTA header, and fills both
// structures in either case.
Ex2Result ReadHeaders(Ex2StreamSource* source, _tagEX2_COUNT_HDR* count, _tagEX2_MTA_HDR* header) {
  uint8_t first[32];
  if (uint32_t status = source->Read(first, sizeof(first))) {
    Msg(EXCHANGE, "EX2: Unable to read header from backup (%ld)", status);
    return {EX2_STATUS, status};
  }
  uint32_t signature = 0;
  // Copied out rather than read through a cast, because a byte array need not be aligned for a
  // 32-bit value.
  memcpy(&signature, first, 4);
  uint32_t status = 0;
  if (signature == SIG_COUNT) {
    memcpy(count, first, sizeof(*count));
    if (count->version < 3)
      Msg(EXCHANGE, "EX2: Detected an old (V%d) database count header.", count->version);
    // The count header came out of the bytes already read, so the source now stands at the MTA
    // header.
    status = Ex2ReadMtaHeader(source, header);
  } else if (signature == SIG_MTA) {
    *count = Ex2CountHeader(Ex2ServicePackBuild(), 1);
    // Such a stream carries no count header, so one is made up for a single item; the service-pack
    // check that follows needs one to look at.
    count->version = 2;
    // These 32 bytes belong to the MTA header itself, so the header reader has to see them again
    // before the rest of the source.
    PrefixedSource prefixed(first, sizeof(first), source);
    status = Ex2ReadMtaHeader(&prefixed, header);
  } else {
    Msg(EXCHANGE, "EX2: Default");
    Msg(EXCHANGE, "EX2: Header signature does not match");
    status = EX2_STREAM_ERROR;
  }
  if (status) return {EX2_STATUS, status};
  Msg(EXCHANGE, "EX2: Read count header. (V%d, B%d, C%d)", count->version, count->servicePackBuild,
      count->count);
  Msg(EXCHANGE, "EX2: Read MTA backup header. (V%d, C%d, CC1%d, CC2%d)", header->version,
      header->count, header->list1Chars, header->list2Chars);
  return {EX2_OK, 0};
}

// What the header asks, checked against this machine before anything is
// made: its folders, and lists of plain relative paths as many as it
// counts.
struct Plan {
  std::string database, run;
  std::vector<std::string> list1, list2;
};

// Makes nothing on disk. The plan may be used only when the result is EX2_OK, since a refusal can
// leave it partly filled.
Ex2Result CheckPlan(const _tagEX2_MTA_HDR& header, Plan* plan) {
  std::string database, run;
  if (uint32_t status = Ex2MtaDirectories(&database, &run)) return {EX2_STATUS, status};
  plan->database = Ex2Narrow(Ex2WideField(header.databaseDirectory, 261));
  plan->run = Ex2Narrow(Ex2WideField(header.runDirectory, 261));
  // Both folders must match, so a backup from a machine with other MTA folders is refused rather
  // than redirected.
  if (strcasecmp(plan->database.c_str(), database.c_str()) != 0 ||
      strcasecmp(plan->run.c_str(), run.c_str()) != 0) {
    Msg(CRITICAL, "EX2: MTA directories [%s] and [%s] of the backup are not this machine's",
        plan->database.c_str(), plan->run.c_str());
    return Refused();
  }
  // The machine's own spelling: the header may differ in case only.
  plan->database = database;
  plan->run = run;
  plan->list1 = List(header.list1, kList1Units);
  plan->list2 = List(header.list2, kList2Units);
  const uint32_t count = header.count;
  // With 3 paths in list1 and 2 in list2 the header must count 5. A list that is cut short or runs
  // on is noticed here, before any entry is read.
  if (plan->list1.size() + plan->list2.size() != count) {
    Msg(CRITICAL, "EX2: MTA header counts %d entries, its lists hold %d", count,
        uint32_t(plan->list1.size() + plan->list2.size()));
    return Refused();
  }
  // Both folders are roots for both lists; which folder a path is joined to depends only on its
  // list.
  TQ::YPathConfinement confinement;
  confinement.AddRoot(TQ::YString(database.c_str()));
  confinement.AddRoot(TQ::YString(run.c_str()));
  for (const auto* list : {&plan->list1, &plan->list2}) {
    // The list is recognised by its address, so the loop has to run over pointers to the plan's
    // own lists and not over copies.
    const std::string& folder = list == &plan->list1 ? database : run;
    for (const std::string& path : *list) {
      // The textual test comes first and the confinement check sees only paths that pass it. A
      // null result means the path is accepted; otherwise it is the reason for the trace.
      const char* wrong = Ex2MtaRelativePath(path)
                              ? confinement.Check(TQ::YString((folder + path).c_str()))
                              : "not a relative path";
      if (wrong) {
        Msg(CRITICAL, "EX2: MTA path [%s] is refused: %s", path.c_str(), wrong);
        return Refused();
      }
    }
  }
  return {EX2_OK, 0};
}

// Closes the file on whichever return leaves RestoreEntry, including those in the middle of the
// copy.
struct OpenFile {
  HANDLE handle = nullptr;
  ~OpenFile() {
    if (handle) platform::Files()->CloseFile(handle);
  }
};

// The next entry of the stream, which must be the expected path.
Ex2Result RestoreEntry(Ex2StreamSource* source, const std::string& expected,
                       std::vector<uint8_t>* buffer) {
  Msg(EXCHANGE, "EX2: Restoring MTA file [%s]", expected.c_str());
  _tagEX2_FILE_HDR header{};
  std::string name;
  if (uint32_t status = Ex2ReadFileEntry(source, true, &header, &name)) return {EX2_STATUS, status};
  // The plan's path decides where the data goes, and the name in the stream serves only as a check
  // that both are at the same entry.
  if (Utf8icmp(name.c_str(), expected.c_str()) != 0) {
    Msg(CRITICAL, "EX2: MTA data stream contained file %s out of order.", name.c_str());
    return Refused();
  }
  platform::FileSystem* files = platform::Files();
  if (header.directory) {
    uint32_t error = files->CreateDirectory(expected);
    uint32_t attributes = 0;
    // A directory that is there already is as good as a new one, which lets a restore run over
    // existing folders. A plain file of that name keeps the error.
    if (error == kAlreadyExists && files->GetAttributes(expected, &attributes) == 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      error = 0;
    if (error) {
      Msg(CRITICAL, "EX2: Unable to create directory %s (%ld)", expected.c_str(), error);
      return {EX2_ESE, error};
    }
    return {EX2_OK, 0};
  }
  OpenFile file;
  if (uint32_t error = files->CreateFile(
          expected, platform::GENERIC_WRITE, 0, platform::CREATE_ALWAYS,
          platform::FILE_FLAG_SEQUENTIAL_SCAN | platform::FILE_FLAG_BACKUP_SEMANTICS,
          &file.handle)) {
    // After a failed create there is nothing to close, so the destructor must find null whatever
    // the call left in the handle.
    file.handle = nullptr;
    Msg(CRITICAL, "EX2: Unable to open %s (%ld)", expected.c_str(), error);
    return {EX2_ESE, error};
  }
  const uint64_t size = header.size;  // packed: read once
  Msg(EXCHANGE, "EX2: Name size [%d], file size [%d]", header.nameLength, uint32_t(size));
  // Reads and writes in pieces of at most the buffer's size: with a buffer of 4 bytes, a file of
  // 10 goes as 4, 4 and 2. A file of size 0 is created and the loop does not run.
  for (uint64_t left = size; left > 0;) {
    const uint32_t part = uint32_t(std::min<uint64_t>(buffer->size(), left));
    Msg(EXCHANGE_DETAIL, "EX2: Remaining size [%d], cbToRead [%d]", uint32_t(left), part);
    if (uint32_t status = source->Read(buffer->data(), part)) {
      Msg(CRITICAL, "EX2: Unable to read file (%ld)", status);
      return {EX2_STATUS, status};
    }
    uint32_t written = 0;
    if (uint32_t error = files->WriteFile(file.handle, buffer->data(), part, &written)) {
      Msg(CRITICAL, "EX2: Unable to write file (%ld)", error);
      return {EX2_ESE, error};
    }
    // A write can succeed and still store fewer bytes than asked; going on would leave a gap in
    // the file.
    if (written != part) {
      Msg(CRITICAL, "EX2: Requested %d bytes written and only wrote %d bytes.", part, written);
      return {EX2_STATUS, kShortWrite};
    }
    left -= part;
  }
  return {EX2_OK, 0};
}

Ex2Result RestoreList(Ex2StreamSource* source, const std::string& folder,
                      const std::vector<std::string>& list, std::vector<uint8_t>* buffer,
                      uint32_t* restored) {
  for (const std::string& path : list) {
    const Ex2Result result = RestoreEntry(source, folder + path, buffer);
    if (result.kind != EX2_OK) return result;
    // Counts finished entries only, across both lists, because the caller passes the same counter
    // twice.
    ++*restored;
  }
  return {EX2_OK, 0};
}

Ex2Result RestoreWork(Ex2StreamSource* source) {
  _tagEX2_COUNT_HDR count{};
  // Kept on the heap because the header holds both path lists, thousands of characters each.
  auto header = std::make_unique<_tagEX2_MTA_HDR>();
  Ex2Result result = ReadHeaders(source, &count, header.get());
  if (result.kind == EX2_OK) result = Ex2CheckServicePack(count);
  Plan plan;
  // Runs only after the service-pack check has passed, and it is the last step before anything is
  // created.
  if (result.kind == EX2_OK) result = CheckPlan(*header, &plan);
  if (result.kind != EX2_OK) return result;

  Msg(EXCHANGE, "EX2: Creating MTA directories");
  // Both folders must exist before the first entry, whose path is the folder plus a relative path.
  for (const std::string* folder : {&plan.database, &plan.run})
    if (uint32_t status = SvcCreateDirectory(0, folder->c_str(), 1)) {
      Msg(CRITICAL, "EX2: Unable to create directory %s (%ld)", folder->c_str(), status);
      return {EX2_STATUS, status};
    }
  std::vector<uint8_t> buffer;
  // A failed allocation becomes an ordinary result here, so that the exception does not leave the
  // restore.
  try {
    buffer.resize(Ex2CopyBufferSize());
  } catch (const std::bad_alloc&) {
    Msg(CRITICAL, "EX2: Unable to allocate buffer for file restore.");
    return {EX2_STATUS, kNoMemory};
  }
  uint32_t restored = 0;
  Msg(EXCHANGE, "EX2: Processing MTA database directory.");
  // One buffer serves all entries. The database list must come first, because the stream holds its
  // entries in that order.
  result = RestoreList(source, plan.database, plan.list1, &buffer, &restored);
  if (result.kind != EX2_OK) return result;
  Msg(EXCHANGE, "EX2: Processing MTA run directory.");
  result = RestoreList(source, plan.run, plan.list2, &buffer, &restored);
  if (result.kind != EX2_OK) return result;
  const uint32_t expected = header->count;
  if (restored != expected) return Refused();
  return {EX2_OK, 0};
}

}  // namespace

// Walks the components between backslashes: "a\b\c" is looked at from index 0, 2 and 4 and
// accepted. A leading, doubled or trailing backslash yields an empty component and is refused, as
// is ".." at any depth. Names such as "..a" pass, since only whole components are compared.
bool Ex2MtaRelativePath(const std::string& path) {
  if (path.empty() || path.find_first_of(":/") != std::string::npos) return false;
  for (size_t at = 0;;) {
    const size_t end = path.find('\\', at);
    const std::string component = path.substr(at, end == std::string::npos ? end : end - at);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == std::string::npos) return true;
    at = end + 1;
  }
}

Ex2Result LclMtaRestoreWork(Ex2StreamSource* source) {
  Msg(EXCHANGE, "EX2: Beginning restore of MTA");
  return RestoreWork(source);
}

uint32_t Ex2WriteMta(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object) {
  Msg(EXCHANGE, "EX2: MTA restore thread has started");
  Ex2RestoreReader reader(object);
  char16_t serverName[EX2_NAME_CHARS] = {};
  Ex2Result result{EX2_OK, 0};
  // The name is not handed to the restore; a lookup that fails ends the write before any of the
  // stream is read.
  if (uint32_t status = Ex2CopyServerName(instance, serverName)) result = {EX2_STATUS, status};
  if (result.kind == EX2_OK) result = LclMtaRestoreWork(&reader);
  // Hands back a partly read buffer before the result is reported; the reader's destructor then
  // finds nothing pending.
  reader.GiveBack();
  Msg(EXCHANGE, "EX2: MTA restore thread is terminating");
  if (result.kind == EX2_OK) return 0;
  const uint32_t status = Ex2ResultToStatus(result);
  Msg(CRITICAL, "EX2: MTA restore failed [%d]", status);
  return status;
}
