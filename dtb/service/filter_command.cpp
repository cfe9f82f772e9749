// Command 35: get or set a view's filter.
#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/filters.h"

// Copies the filter out of the packet, gets or sets the view's filter under PrvRunRequest, and
// answers with the one the view then holds.
uint32_t PrvFilterCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                          _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_FILTER))) return 36;
  _tagDTBCMD_FILTER* command = reinterpret_cast<_tagDTBCMD_FILTER*>(packet);
  const uint32_t subRequest = command->subRequest;
  _tagDTBFILTER filter = command->filter;
  uint32_t status = PrvRunRequest(connection, command->view, [&](_tagDTBREQUEST* r) -> uint32_t {
    uint32_t result = 0;
    if (subRequest == DTB_FILTER_SET)
      result = DtbClsSetFilter(r, &filter);
    else if (subRequest != DTB_FILTER_GET)
      return 3;
    // Also reached after a refused set, so the reply shows the filter still in force; an unknown
    // sub-request returns 3 before this.
    command->filter = r->record->filter;
    return result;
  });
  PrvSetReplyLength(packet, sizeof(_tagDTBCMD_FILTER) - sizeof(_tagSYSCMD_HDR));
  return status;
}
