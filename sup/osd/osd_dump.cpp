/*
 * Writes a process dump and reports the outcome as a status. OsdCreateDump builds an access
 * violation record whose address lies in its own caller and passes it to OsdWriteMiniDump, which
 * returns 1 whatever happens, so success can be read only from the status.
 */
#include "sup/osd/osd_dump.h"

#include "platform/crash_dump.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_level.h"
#include "sup/winext/win_ext_error.h"

namespace {

enum : uint32_t { SVC_OPEN_FAILED = 17, EXCEPTION_EXECUTE_HANDLER = 1 };

}  // namespace

uint32_t OsdWriteMiniDump(const char* path, const _tagSYSEXCEPTION* exception, uint32_t* status) {
  uint32_t result = SVC_BAD_ARGUMENT;
  if (path && *path) {
    // This can run as an exception filter, so nothing may be thrown out of it; whatever is thrown
    // is reported as SVC_OUT_OF_MEMORY.
    try {
      platform::DumpException record = {exception ? exception->code : 0,
                                        exception ? exception->address : 0};
      // This tells the two failures apart: still false, the file could not be made and the error
      // is mapped; true, the writing failed.
      bool created = false;
      uint32_t error = platform::WriteProcessDump(path, SvcGetDumpFlags(), record, &created);
      if (error == 0)
        result = SVC_OK;
      else
        result = created ? SVC_BAD_ARGUMENT : SvcExtMapOsError(error, SVC_OPEN_FAILED);
    } catch (...) {
      result = SVC_OUT_OF_MEMORY;
    }
  }
  if (status) *status = result;
  return EXCEPTION_EXECUTE_HANDLER;
}

uint32_t OsdCreateDump(const char* path) {
  // The host has no structured exceptions: the dump is written as the
  // filter of an access violation raised here would write it.
  _tagSYSEXCEPTION exception = {SVC_EXCEPTION_ACCESS_VIOLATION,
                                reinterpret_cast<uint64_t>(__builtin_return_address(0))};
  uint32_t status = SVC_OK;
  OsdWriteMiniDump(path, &exception, &status);
  if (status != SVC_OK) Msg(CRITICAL, "Error creating dump file");
  return status;
}
