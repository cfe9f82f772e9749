// Start-up and shutdown of the file services.
#include "sup/config/path_map.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"

// The remote-file event handler and the asynchronous file queues come with
// their services; nothing to start yet.
uint32_t PrvInitFiles() { return SVC_OK; }

uint32_t PrvDeinitFiles() {
  PrvReleasePathMap();
  return SVC_OK;
}
