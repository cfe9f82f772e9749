/*
 * Builds the dump path and a small exception record on the stack, then hands both to
 * OsdWriteMiniDump, whose result is the filter's answer.
 */
#include "sup/winext/win_ext_dump.h"

#include "sup/config/path_map.h"
#include "sup/osd/osd_dump.h"

namespace {

const uint32_t kLogDirectory = 7;
const uint32_t kPathBytes = 4096;

}  // namespace

uint32_t SvcExtExceptionHandler(EXCEPTION_POINTERS* exception) {
  char path[kPathBytes] = "";
  SvcGetPathName(kLogDirectory, "kttrace.dmp", sizeof path, path);
  // Both fields stay zero when no exception record comes in.
  _tagSYSEXCEPTION record = {0, 0};
  if (exception && exception->ExceptionRecord) {
    record.code = exception->ExceptionRecord->ExceptionCode;
    record.address = reinterpret_cast<uint64_t>(exception->ExceptionRecord->ExceptionAddress);
  }
  uint32_t status = 0;
  return OsdWriteMiniDump(path, &record, &status);
}
