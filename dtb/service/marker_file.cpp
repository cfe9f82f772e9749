/*
 * Uses files as flags: writing opens or creates one and flushes it without putting data in, and
 * removal checks for presence first, so clearing an absent marker succeeds.
 */
#include "dtb/service/marker_file.h"

#include "sup/config/path_map.h"
#include "sup/file/file_api.h"

uint32_t PrvWriteMarker(const char* name) {
  uint64_t handle = 0;
  uint32_t status = SvcOpenFile(PATHDATABASE, name,
                                FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_OPEN_ALWAYS, &handle);
  if (status != 0) return status;
  status = SvcFlushFile(handle);
  uint32_t closed = SvcCloseFile(handle);
  // The handle is closed even after a failed flush, whose status then takes precedence.
  return status ? status : closed;
}

bool PrvMarkerExists(const char* name) { return SvcDoesFileExist(PATHDATABASE, name) == 0; }

uint32_t PrvRemoveMarker(const char* name) {
  if (!PrvMarkerExists(name)) return 0;
  return SvcDeleteFile(PATHDATABASE, name);
}
