// Least form of moving at the next boot: the machine keeps no list of
// operations pending for the boot yet, so the request is refused as not
// supported (mapped with the move's default, 82).
#include "platform/types.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_file.h"

uint32_t SvcExtDeferredMoveFile(const char*, const char*, uint32_t) {
  return SvcExtMapOsError(ERROR_NOT_SUPPORTED, 82);
}
