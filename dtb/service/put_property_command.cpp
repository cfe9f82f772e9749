// Command 15: store a property value through the object's class.
#include <cstddef>

#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/put_property.h"

uint32_t PrvPutPropertyCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet) {
  const uint32_t fixed = offsetof(_tagDTBCMD_PUT_PROPERTY, value);
  if (!PrvRequestHolds(length, fixed)) return 36;
  const _tagDTBCMD_PUT_PROPERTY* request = reinterpret_cast<_tagDTBCMD_PUT_PROPERTY*>(packet);
  uint32_t status = DtbClsCheckValidOptions(request->options);
  // A value that runs past the bytes received is never read.
  if (status == 0 && request->length > length - fixed) status = 36;
  if (status == 0)
    status = PrvRunRequest(connection, request->view, [&](_tagDTBREQUEST* r) {
      return DtbClsPutProperty(r, &request->objectId, request->propertyId, request->length,
                               request->options | DTB_CLIENT, request->value);
    });
  PrvSetReplyLength(packet, 0);
  return status;
}
