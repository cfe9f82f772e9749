/*
 * Reads and writes the "offset:length" comma lists that describe the changed parts of a database
 * file, and builds the key such a file is kept under. The parser walks the text once, cutting each
 * piece out by pointer before its two sides become numbers. The formatter is its inverse for lists
 * it can read, and nothing here keeps state between calls.
 */
#include "ods++/server/vam/sql/sql_partial_ranges.h"

#include <cstring>

#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_wrappers.h"

namespace {

// Plain decimal digits that cannot overflow are read here; anything else
// (blanks, signs, "0x", trailing text, an empty side) goes to the number
// conversion, which decides and raises as it always does.
uint64_t RangeNumber(const char* text, size_t length) {
  // Nineteen digits reach at most 9999999999999999999, still below 2^64, so the loop cannot wrap;
  // 18446744073709551615 has twenty and takes the conversion below.
  if (length > 0 && length < 20) {
    uint64_t value = 0;
    size_t at = 0;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at)
      value = value * 10 + uint64_t(text[at] - '0');
    if (at == length) return value;
  }
  return TQ::YUtil::StringToNumber<uint64_t>(TQ::YString(std::string(text, length)));
}

}  // namespace

TQ::YString SqlPartialFileKey(const TQ::YString& folder, const TQ::YString& fileName) {
  return TQ::YUtil::Lowerify(TQ::YUtil::AppendPathSep(folder, "\\") + fileName);
}

void AppendSqlRangeList(const TQ::YString& text, YSqlObjectContext::Ranges& ranges,
                        const SqlRangePieceSeen& seen) {
  YSqlObjectContext::Ranges read;
  const char* at = text.c_str();
  const char* const end = at + std::strlen(at);
  while (at < end) {
    const char* comma = static_cast<const char*>(std::memchr(at, ',', size_t(end - at)));
    const char* pieceEnd = comma ? comma : end;
    const char* colon = static_cast<const char*>(std::memchr(at, ':', size_t(pieceEnd - at)));
    // Without a colon the length side is empty, so "2" reads its offset and then fails on the
    // empty length.
    const char* lengthAt = colon ? colon + 1 : pieceEnd;
    const size_t offsetSize = size_t((colon ? colon : pieceEnd) - at);
    const size_t lengthSize = size_t(pieceEnd - lengthAt);
    if (seen) seen(std::string(at, offsetSize), std::string(lengthAt, lengthSize));
    const uint64_t offset = RangeNumber(at, offsetSize);
    read.emplace_back(offset, RangeNumber(lengthAt, lengthSize));
    if (!comma) break;
    at = comma + 1;
  }
  // The pieces were gathered in a local list, so a conversion that throws above leaves ranges as
  // it was.
  ranges.splice(ranges.end(), read);
}

TQ::YString FormatSqlRangeList(const YSqlObjectContext::Ranges& ranges) {
  std::string text;
  for (const YSqlObjectContext::Range& range : ranges) {
    if (!text.empty()) text += ',';
    text += std::to_string(range.first);
    text += ':';
    text += std::to_string(range.second);
  }
  return TQ::YString(std::move(text));
}
