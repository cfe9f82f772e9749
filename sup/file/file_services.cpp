// Start-up and shutdown of the file services.
#include "sup/config/path_map.h"
#include "sup/core/status.h"
#include "sup/file/async_queue.h"
#include "sup/file/file_api.h"
#include "sup/file/remote_file_service.h"

// The asynchronous queues need nothing at start.
uint32_t PrvInitFiles() { return PrvInitRemoteFileInterface(); }

uint32_t PrvDeinitFiles() {
  PrvReleaseAsyncQueues();
  PrvDeinitRemoteFileInterface();
  PrvReleasePathMap();
  return SVC_OK;
}
