#include "dtb/test/support/scripted_catalog.h"

#include "dtb/client/view.h"

// What a plain catalog would answer; runs under lock_.
ScriptedReply ScriptedCatalog::Plain(const _tagSYSCMD_HDR* packet) {
  ScriptedReply reply;
  switch (packet->commandId) {
    case DTBCMD_VIEW: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_VIEW*>(packet);
      uint64_t handle = 0;
      if (request->subRequest == DTB_VIEW_ALLOCATE) {
        handle = nextView_++;
        EntSetDefaultFilter(request->viewType, &filters_[handle]);
      } else {
        filters_.erase(uint64_t{request->view});
      }
      reply.payload = BytesOf(handle);
      break;
    }
    case DTBCMD_FILTER: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_FILTER*>(packet);
      _tagDTBFILTER& stored = filters_[uint64_t{request->view}];
      if (request->subRequest == DTB_FILTER_SET) stored = request->filter;
      reply.payload.assign(12, 0);
      std::vector<uint8_t> filter = BytesOf(stored);
      reply.payload.insert(reply.payload.end(), filter.begin(), filter.end());
      break;
    }
    case DTBCMD_NORMALIZE_ID: {
      _tagGuid id = reinterpret_cast<const _tagDTBCMD_OBJECT*>(packet)->objectId;
      id.word[1] = 7;
      reply.payload = BytesOf(id);
      break;
    }
    case DTBCMD_LOGIN:
    case DTBCMD_TICKET_LOGIN:
      reply.payload = BytesOf(UserId());
      break;
    case DTBCMD_LOGOUT:
      break;
    case DTBCMD_GET_TICKET: {
      uint32_t words[4] = {11, 22, 33, 44};
      reply.payload = BytesOf(words);
      break;
    }
    default:
      reply.status = 3;
      break;
  }
  return reply;
}
