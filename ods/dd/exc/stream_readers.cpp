/*
 * Reads the headers of a backup stream during restore and refuses those whose signature, lengths
 * or texts do not hold. Each reader takes bytes strictly forward from the source, checks the
 * signature before it acts on the fields behind it, and checks that texts end inside their fields
 * before they are used as strings. A failed read passes the source's own status on, while bad
 * content gives EX2_STREAM_ERROR; both leave a trace. Backup headers of either data format end up
 * in the one current structure, so callers need not tell them apart.
 */
#include <cstring>
#include <memory>

#include "ods/dd/exc/stream_format.h"
#include "sup/text/unicode.h"
#include "sup/trace/trace.h"

namespace {

// Bytes of a log table read at a time: the table grows as they arrive, so
// a count the stream does not back allocates nothing large.
const uint32_t kTableChunk = 65536;

uint32_t Refused(const char* trace) {
  Msg(EXCHANGE, "%s", trace);
  return EX2_STREAM_ERROR;
}

// Looks no further than units, so a field without a NUL cannot lead the search into the next one.
bool Terminated(const char16_t* text, size_t units) {
  for (size_t i = 0; i < units; ++i)
    if (text[i] == 0) return true;
  return false;
}

// A list of NUL-terminated texts ends with an empty one inside its field.
bool ListTerminated(const char16_t* list, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    if (list[i] != 0) continue;
    // For "ab", NUL, NUL the zero at index 2 only ends a text, and the one at index 3 follows
    // another zero and ends the list. A zero in the first unit is an empty list, which is valid.
    if (i == 0 || list[i - 1] == 0) return true;
  }
  return false;
}

bool GuidTextValid(const char16_t* text) {
  for (int i = 0; i < 32; ++i) {
    const char16_t c = text[i];
    const bool hex =
        (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    // A text shorter than 32 digits fails here too, because its NUL is not a hex digit.
    if (!hex) return false;
  }
  return text[32] == 0;
}

std::string Utf8Of(const char16_t* text, size_t units) {
  // The copy guarantees a NUL behind the text even if the units passed in have none; the next line
  // then cuts it at the first NUL.
  std::u16string wide(text, units);
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  // One UTF-16 unit needs at most 3 bytes of UTF-8 (a surrogate pair takes 4 for its two units),
  // plus one byte for the NUL.
  std::string out(wide.size() * 3 + 1, '\0');
  Utf16ToUtf8(&out[0], wide.c_str(), uint32_t(out.size()));
  out.resize(strlen(out.c_str()));
  return out;
}

uint32_t ShortRead(const char* form, uint32_t status) {
  Msg(EXCHANGE, form, status);
  return status;
}

// The texts of a backup header: names and GUID ended in their fields, the
// path list ended by its empty text.
uint32_t CheckBackupTexts(const _tagEX2_BACKUP_HDR& header, size_t pathUnits) {
  // pathUnits is the size of the path field as it was in the stream. For a data format 1 header
  // that is 2080 units, so the end must lie in the bytes received and not in the zeros that pad
  // the larger field.
  if (!ListTerminated(header.paths, pathUnits) || !Terminated(header.databaseName, 261) ||
      !Terminated(header.groupName, 261) || !GuidTextValid(header.guidText))
    return Refused("EX2: Backup header text is not valid");
  return 0;
}

// The rest of a backup header whose first 32 bytes are read already.
uint32_t ReadBackupRest(Ex2StreamSource* source, uint32_t dataFormat, const uint8_t* first,
                        _tagEX2_BACKUP_HDR* header) {
  memset(header, 0, sizeof(*header));
  if (dataFormat == 1) {
    auto old = std::make_unique<_tagEX2_BACKUP_HDR_V1>();
    // The 32 bytes hold the six numbers (24 bytes) and the first 4 path characters, so 5750 - 32 =
    // 5718 bytes are still to be read.
    memcpy(old.get(), first, 32);
    if (uint32_t status =
            source->Read(reinterpret_cast<uint8_t*>(old.get()) + 32, sizeof(*old) - 32))
      return ShortRead("EX2: Unable to read header from backup (%ld)", status);
    // Only the six leading numbers lie at the same offsets in both layouts. The path field differs
    // in size and shifts all that follows, so each text is copied by itself.
    memcpy(header, old.get(), 24);
    memcpy(header->paths, old->paths, sizeof(old->paths));
    memcpy(header->databaseName, old->databaseName, sizeof(old->databaseName));
    memcpy(header->groupName, old->groupName, sizeof(old->groupName));
    memcpy(header->guidText, old->guidText, sizeof(old->guidText));
    if (header->version < 3)
      Msg(EXCHANGE, "EX2: Detected an old (V%d) backup header.", header->version);
    return CheckBackupTexts(*header, sizeof(old->paths) / 2);
  }
  // The current layout needs no conversion: the remaining 67126 - 32 = 67094 bytes are read
  // straight into place.
  memcpy(header, first, 32);
  if (uint32_t status = source->Read(reinterpret_cast<uint8_t*>(header) + 32, sizeof(*header) - 32))
    return ShortRead("EX2: Unable to read header from backup (%ld)", status);
  if (header->version < 3)
    Msg(EXCHANGE, "EX2: Detected an old (V%d) backup header.", header->version);
  return CheckBackupTexts(*header, sizeof(header->paths) / 2);
}

// Texts of a log table: consecutive NUL-terminated UTF-16 names, at most
// count of them, up to the first empty one.
void ParseNames(const uint8_t* bytes, size_t size, uint32_t count,
                std::vector<std::string>* names) {
  const auto* units = reinterpret_cast<const char16_t*>(bytes);
  const size_t total = size / 2;
  size_t at = 0;
  // The bound is tested before the unit is read. For "a", NUL, "bc", NUL, NUL the names start at
  // units 0 and 2, and the zero at unit 5 - 1 = 4 + 1 ends the loop.
  while (at < total && names->size() < count && units[at]) {
    size_t end = at;
    while (end < total && units[end]) ++end;
    if (end == total) break;  // a name without its NUL is not taken
    names->push_back(Utf8Of(units + at, end - at));
    at = end + 1;
  }
}

}  // namespace

uint32_t Ex2ReadStreamStart(Ex2StreamSource* source, uint32_t dataFormat, uint32_t installedBuild,
                            _tagEX2_COUNT_HDR* count, _tagEX2_BACKUP_HDR* first, bool* haveFirst) {
  *haveFirst = false;
  // 32 bytes are a whole count header and also the start of either backup header. The source
  // cannot step back, so this one read has to serve both cases, and ReadBackupRest gets the bytes
  // already taken.
  uint8_t bytes[32];
  if (uint32_t status = source->Read(bytes, sizeof(bytes)))
    return ShortRead("EX2: Unable to read header from backup (%ld)", status);
  uint32_t signature = 0;
  memcpy(&signature, bytes, 4);
  if (signature == SIG_COUNT) {
    memcpy(count, bytes, sizeof(*count));
    if (count->version < 3)
      Msg(EXCHANGE, "EX2: Detected an old (V%d) database count header.", count->version);
    return 0;
  }
  if (signature == SIG_BACKUP) {
    if (uint32_t status = ReadBackupRest(source, dataFormat, bytes, first)) return status;
    *count = Ex2CountHeader(installedBuild, 1);
    // Ex2CountHeader writes the current version 3, so it is overwritten here.
    count->version = 2;
    *haveFirst = true;
    return 0;
  }
  Msg(EXCHANGE, "EX2: Default");
  return Refused("EX2: Header signature does not match");
}

uint32_t Ex2ReadBackupHeader(Ex2StreamSource* source, uint32_t dataFormat,
                             _tagEX2_BACKUP_HDR* header) {
  uint8_t bytes[32];
  if (uint32_t status = source->Read(bytes, sizeof(bytes)))
    return ShortRead("EX2: Unable to read header from backup (%ld)", status);
  uint32_t signature = 0;
  memcpy(&signature, bytes, 4);
  // Refused before the large remainder is read, so a wrong signature costs only 32 bytes of the
  // stream.
  if (signature != SIG_BACKUP) return Refused("EX2: Header signature does not match");
  return ReadBackupRest(source, dataFormat, bytes, header);
}

uint32_t Ex2ReadFileEntry(Ex2StreamSource* source, bool utf16, _tagEX2_FILE_HDR* header,
                          std::string* name) {
  if (uint32_t status = source->Read(header, sizeof(*header)))
    return ShortRead("EX2: Unable to read file header from backup (%ld)", status);
  if (header->signature != SIG_FILE) return Refused("EX2: File header signature does not match");
  const uint32_t length = header->nameLength;
  const uint32_t limit = utf16 ? EX2_MAX_UTF16_NAME : EX2_MAX_UTF8_NAME;
  // Checked before the length sizes a buffer. Zero would leave no last character to test below,
  // and an odd count of bytes cannot be whole UTF-16 units.
  if (length == 0 || length > limit || (utf16 && length % 2))
    return Refused("EX2: File name length is not valid");
  std::string bytes(length, '\0');
  if (uint32_t status = source->Read(&bytes[0], length))
    return ShortRead("EX2: Unable to read file header from backup (%ld)", status);
  if (utf16) {
    std::u16string wide(length / 2, u'\0');
    memcpy(&wide[0], bytes.data(), length);
    if (wide.back() != 0) return Refused("EX2: File name is not terminated");
    *name = Utf8Of(wide.data(), wide.size());
  } else {
    if (bytes.back() != 0) return Refused("EX2: File name is not terminated");
    // std::string would otherwise keep the NUL as part of the name.
    bytes.pop_back();
    *name = bytes;
  }
  return 0;
}

uint32_t Ex2ReadLogHeader(Ex2StreamSource* source, uint32_t dataFormat, uint32_t* count,
                          std::vector<std::string>* names) {
  // Names are added only after the whole table has arrived, so any failure leaves the list empty.
  names->clear();
  _tagEX2_LOG_HDR header{};
  if (uint32_t status = source->Read(&header, sizeof(header)))
    return ShortRead("EX2: Unable to read log header from backup (%ld)", status);
  // 64 bits, because count x 520 can pass 32 bits: 8259553 names would wrap to 264 bytes. The old
  // signature has a table of fixed size, whatever the count says.
  uint64_t tableBytes = 0;
  if (header.signature == SIG_LOG)
    tableBytes = uint64_t(header.count) * EX2_LOG_NAME_BYTES;
  else if (header.signature == SIG_LOG_OLD)
    tableBytes = dataFormat == 1 ? EX2_V1_LOG_NAME_BYTES : EX2_OLD_LOG_TABLE_BYTES;
  else
    return Refused("EX2: Log header signature does not match");
  std::vector<uint8_t> table;
  while (table.size() < tableBytes) {
    // A table of 200 names is 104000 bytes and arrives as 65536 and then 38464.
    const uint32_t part = uint32_t(std::min<uint64_t>(kTableChunk, tableBytes - table.size()));
    const size_t at = table.size();
    table.resize(at + part);
    if (uint32_t status = source->Read(table.data() + at, part))
      return ShortRead("EX2: Unable to read log header from backup (%ld)", status);
  }
  *count = header.count;
  // The names can be fewer than *count, since parsing also stops at the first empty one.
  ParseNames(table.data(), table.size(), header.count, names);
  return 0;
}

uint32_t Ex2ReadMtaHeader(Ex2StreamSource* source, _tagEX2_MTA_HDR* header) {
  if (uint32_t status = source->Read(header, sizeof(*header)))
    return ShortRead("EX2: Unable to read header from backup (%ld)", status);
  if (header->signature != SIG_MTA) return Refused("EX2: Header signature does not match");
  if (header->version < 3)
    Msg(EXCHANGE, "EX2: Detected and old version %d MTA header.", header->version);
  // The unit counts repeat the array sizes of _tagEX2_MTA_HDR and must change with them.
  if (!Terminated(header->databaseDirectory, 261) || !Terminated(header->runDirectory, 261) ||
      !ListTerminated(header->list1, 8192) || !ListTerminated(header->list2, 8200))
    return Refused("EX2: MTA header text is not valid");
  return 0;
}
