// Support command 7: a driver instance's configuration, passed to its
// driver as IOCMD_CONFIG. Served only in process: no sender is checked, and
// a set rewrites any instance's configuration by handle.
#include "sup/core/status.h"
#include "sup/net/connection_manager.h"
#include "sup/service/support_commands.h"
#include "sup/trace/trace.h"

namespace {

_tagVariant Word(uint32_t value) {
  _tagVariant v = {};
  v.type = VARIANT_ULONG;
  v.value.u32 = value;
  return v;
}

_tagVariant Pointer(uint32_t type, void* pointer) {
  _tagVariant v = {};
  v.type = type;
  v.value.ptr = pointer;
  return v;
}

}  // namespace

uint32_t PrvConfigureInstanceService(_tagSYSINS*, uint64_t connection, uint32_t length,
                                     _tagSYSCMD_HDR* packet) {
  uint32_t flags = 0;
  if (SvcGetConnectionFlags(connection, &flags) != SVC_OK ||
      (flags & SYS_CON_LOCAL_INSTANCE) == 0) {
    Msg(SUP_EXC, "Sup: Instance configuration refused on connection %h: not in process",
        connection);
    return SVC_SUP_NOT_FROM_PEER;
  }
  if (packet == nullptr || length < SVC_SUP_CONFIGURE_HEAD) {
    Msg(SUP_EXC, "Sup: Instance configuration request of %lu bytes is short", length);
    return SVC_BAD_ARGUMENT;
  }
  auto* request = reinterpret_cast<_tagSVC_SYS_CONFIGURE_INSTANCE*>(packet);
  // The driver reads the text as a string.
  request->text[sizeof(request->text) - 1] = 0;
  _tagVariant arguments[7] = {
      Word(request->operation),
      Word(request->firstWord),
      Word(request->secondWord),
      Pointer(VARIANT_PTR_OBJECT, request->data),
      Pointer(VARIANT_UTF8, request->text),
      Word(request->thirdWord),
      Word(request->fourthWord),
  };
  return SvcCallDriverByResource(request->instance, IOCMD_CONFIG, arguments);
}
