/*
 * Fills the packed headers of the backup stream from the caller's texts and numbers; nothing here
 * writes to the stream itself. The two list-and-text helpers copy characters without their NULs,
 * so every buffer handed to them must be zeroed beforehand. Lists that do not fit are refused with
 * 3269, while single names are cut to their field.
 */
#include "ods/dd/exc/stream_format.h"

#include <cstring>

#include "sup/trace/trace.h"

namespace {

// Copies the texts as consecutive NUL-terminated strings (ended by an
// empty one when endMark) into units characters; false when they do not
// fit.
bool PutList(const std::vector<std::u16string>& texts, char16_t* out, size_t units,
             bool endMark = true) {
  size_t at = 0;
  for (const std::u16string& text : texts) {
    // Counted in UTF-16 units, not bytes. A first text of 3 characters needs 5 units with the end
    // mark (text, its NUL, the empty text's NUL) and 4 without.
    if (at + text.size() + (endMark ? 2 : 1) > units) return false;
    memcpy(out + at, text.data(), text.size() * 2);
    at += text.size() + 1;
  }
  return true;
}

void PutText(const std::u16string& text, char16_t* out, size_t units) {
  // Keeps the last unit free for the NUL: a 261-unit field takes at most 260 characters.
  const size_t length = text.size() < units - 1 ? text.size() : units - 1;
  memcpy(out, text.data(), length * 2);
}

}  // namespace

_tagEX2_COUNT_HDR Ex2CountHeader(uint32_t servicePackBuild, uint32_t count) {
  _tagEX2_COUNT_HDR header{};
  header.signature = SIG_COUNT;
  header.version = EX2_HEADER_VERSION;
  header.servicePackBuild = servicePackBuild;
  header.count = count;
  return header;
}

std::u16string Ex2GuidText(const uint8_t guid[16]) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  for (int i = 0; i < 16; ++i) {
    // High half first, so the byte 0x3F becomes "3F" and 16 bytes give 32 digits.
    text += kDigits[guid[i] >> 4];
    text += kDigits[guid[i] & 15];
  }
  return text;
}

uint32_t Ex2BackupHeader(uint32_t classId, uint32_t backupType, uint32_t databaseCount,
                         const std::vector<std::u16string>& paths,
                         const std::u16string& databaseName, const std::u16string& groupName,
                         const uint8_t guid[16], _tagEX2_BACKUP_HDR* header) {
  // Must come before the texts are put in, since their NULs and the list's end mark are the zeros
  // set here.
  memset(header, 0, sizeof(*header));
  header->signature = SIG_BACKUP;
  header->version = EX2_HEADER_VERSION;
  header->fileCount = uint32_t(paths.size());
  header->databaseCount = databaseCount;
  header->classId = classId;
  header->backupType = backupType;
  if (!PutList(paths, header->paths, sizeof(header->paths) / 2)) {
    Msg(CRITICAL,
        "EX2: Destination buffer is not large enough to store the paths of all stream files");
    return 3269;
  }
  PutText(databaseName, header->databaseName, 261);
  PutText(groupName, header->groupName, 261);
  PutText(Ex2GuidText(guid), header->guidText, 261);
  return 0;
}

_tagEX2_FILE_HDR Ex2FileHeader(uint64_t size, bool directory, uint32_t nameLength) {
  _tagEX2_FILE_HDR header{};
  header.signature = SIG_FILE;
  // A directory has no content in the stream, so its size is 0 whatever the caller passes.
  header.size = directory ? 0 : size;
  header.directory = directory ? 1 : 0;
  header.nameLength = nameLength;
  return header;
}

uint32_t Ex2LogHeader(const std::vector<std::u16string>& logs, _tagEX2_LOG_HDR* header,
                      std::vector<uint8_t>* table) {
  header->signature = SIG_LOG;
  header->count = uint32_t(logs.size());
  // Each name adds 260 units of room, but the names are packed one after another rather than in
  // fixed slots. With two logs there are 520 units, so names of 300 and 10 characters fit together
  // (301 + 11 = 312).
  table->assign(logs.size() * EX2_LOG_NAME_BYTES, 0);
  if (!PutList(logs, reinterpret_cast<char16_t*>(table->data()), table->size() / 2, false)) {
    Msg(CRITICAL,
        "EX2: Destination buffer is not large enough to store the paths of all log files");
    return 3269;
  }
  return 0;
}

uint32_t Ex2MtaHeader(uint32_t count, const std::u16string& databaseDirectory,
                      const std::u16string& runDirectory, const std::vector<std::u16string>& list1,
                      const std::vector<std::u16string>& list2, _tagEX2_MTA_HDR* header) {
  memset(header, 0, sizeof(*header));
  header->signature = SIG_MTA;
  header->version = EX2_HEADER_VERSION;
  header->count = count;
  header->classId = 1606;
  header->one = 1;
  PutText(databaseDirectory, header->databaseDirectory, 261);
  PutText(runDirectory, header->runDirectory, 261);
  if (!PutList(list1, header->list1, sizeof(header->list1) / 2) ||
      !PutList(list2, header->list2, sizeof(header->list2) / 2)) {
    Msg(CRITICAL,
        "EX2: Destination buffer is not large enough to store the paths of all MTA files");
    return 3269;
  }
  // Counts each path with its NUL but not the closing empty text: "ab" and "c" give 3 + 2 = 5. The
  // sums start from the memset's zero.
  for (const std::u16string& path : list1) header->list1Chars += uint32_t(path.size() + 1);
  for (const std::u16string& path : list2) header->list2Chars += uint32_t(path.size() + 1);
  return 0;
}
