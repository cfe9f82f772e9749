/*
 * Looks up the process's OS type in a fixed table and hands out pointers to constant names, so the
 * caller frees nothing. A type without a row, such as 9, gives a count of 0 and still SVC_OK.
 */
#include "sup/os_symbols_least.h"

#include <cstring>

#include "sup/global_data.h"
#include "sup/status.h"

namespace {

struct TypeSymbols {
  uint32_t type;
  // Places a row does not fill are null, and the copying loop skips them.
  const char* symbols[5];
};

const TypeSymbols kTable[] = {
    {1, {"dos"}},
    {2, {"win", "wnt", "wns"}},
    {3, {"win", "wnt", "wnw"}},
    {4, {"win", "wnt", "wsb", "wns"}},
    {5, {"win", "w9x"}},
    {6, {"net"}},
    {7, {"net", "nsb"}},
    {8, {"lin"}},
    {10, {"bsd"}},
    {11, {"sli"}},
    {12, {"sls"}},
    {13, {"sco"}},
    {14, {"mac"}},
};

}  // namespace

uint32_t SvcGetOSSymbols(_tagSYSOSSYMBOLS* record) {
  if (!record) return SVC_BAD_ARGUMENT;
  memset(record, 0, sizeof(*record));
  uint32_t type = SvcGetGlobalDataEx()->osType;
  for (const TypeSymbols& row : kTable) {
    if (row.type != type) continue;
    for (const char* symbol : row.symbols)
      if (symbol) record->symbols[record->count++] = symbol;
  }
  return SVC_OK;
}
