// The changed byte ranges of a SQL Server partial file as texts carry
// them: the writer's ranges text and the object XML's "Offsets", both
// "offset:length" pieces joined by commas, and the key a file's ranges are
// kept under.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ods++/server/vam/sql/y_sql_object_context.h"
#include "sup++/text/y_string.h"

// The file's full path (folder, "\" unless it ends in one, name) with its
// ASCII letters lower-cased: paths that differ in case share a key.
TQ::YString SqlPartialFileKey(const TQ::YString& folder, const TQ::YString& fileName);

// One piece of a comma list, as its offset and length texts.
using SqlRangePieceSeen = std::function<void(const std::string& offset, const std::string& length)>;

// Appends the pieces of text to ranges, in order. Every comma ends a piece
// (an empty piece between two commas is an error); the text after the last
// comma is a piece only when it is not empty. A piece is split at its first
// colon; each side converts as TQ::YUtil::StringToNumber<uint64_t>, whose
// TQ::YError a side that is no number raises. seen, when set, learns each
// piece before it is appended. Nothing is appended of a text that fails.
void AppendSqlRangeList(const TQ::YString& text, YSqlObjectContext::Ranges& ranges,
                        const SqlRangePieceSeen& seen = SqlRangePieceSeen());

// The ranges as "offset:length" joined by commas, no comma at the end.
TQ::YString FormatSqlRangeList(const YSqlObjectContext::Ranges& ranges);
