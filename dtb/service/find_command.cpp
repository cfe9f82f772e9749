// Command 5: find an object by name.
#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/find_object.h"

// Takes a parent id, options and a name from the packet, searches through DtbClsFindObject and
// answers with the found id, or with no data on failure.
uint32_t PrvFindObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet) {
  const uint32_t nameAt = offsetof(_tagDTBCMD_OBJECT_TEXT, trailing);
  if (!PrvTextInRequest(packet, length, nameAt, length)) return 36;
  const _tagDTBCMD_OBJECT_TEXT* request = reinterpret_cast<_tagDTBCMD_OBJECT_TEXT*>(packet);
  const char* name = reinterpret_cast<const char*>(request->trailing);
  const _tagGuid parent = request->objectId;
  const uint32_t options = request->options;
  if (uint32_t status = DtbClsCheckValidOptions(options)) return status;
  _tagGuid found;
  uint32_t status = PrvRunRequest(connection, request->view, [&](_tagDTBREQUEST* r) {
    // The client and load options are added whatever the packet asked for.
    return DtbClsFindObject(r, &parent, name, options | DTB_CLIENT | DTB_FIND_LOAD, &found);
  });
  // The name points into this same packet, so the reply may be written only once the search is
  // over.
  if (status == 0) reinterpret_cast<_tagDTBRPL_ID*>(packet)->objectId = found;
  PrvSetReplyLength(packet, status == 0 ? sizeof(_tagGuid) : 0);
  return status;
}
