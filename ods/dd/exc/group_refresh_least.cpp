// The storage-group discovery is not here yet: the refresh lists nothing
// and keeps the configuration list, and the scans show no entry.
#include "ods/dd/exc/group_refresh.h"

uint32_t Ex2RefreshGroups(_tagEX2_INSTANCE*, bool) { return 0; }

uint32_t Ex2Scan(_tagEX2_INSTANCE*, uint32_t opcode, uint32_t, _tagODSSCAN*) {
  return opcode == IOCMD_ODS_SCAN_CLOSE ? 0 : 2;
}
