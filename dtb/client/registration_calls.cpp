// Command 28: registration passes and the registration of one instance.
#include "dtb/client/registration_calls.h"

#include <cstring>

#include "dtb/client/command.h"
#include "dtb/client/object_id.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_pin.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/service/instance.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"

namespace {

// The half of the state word that belongs to this process; the catalog's reply may replace only
// the upper half.
const uint32_t kLowBits = 0xFFFF;
// Length of the command without an instance name. The passes send it as it is, and Register adds
// the name and its terminator.
const uint32_t kRequestLength = 352;

uint32_t StateOf(const _tagSYSINS* record) {
  return __atomic_load_n(&record->state, __ATOMIC_ACQUIRE);
}

// Changes the state word as one step against the driver's own changes;
// the word it replaced.
template <typename Change>
uint32_t ChangeState(_tagSYSINS* record, Change change) {
  uint32_t old = StateOf(record);
  // A failed exchange reloads old and runs change again, also when the weak form fails for no
  // visible reason. A change may therefore run several times, and its result must depend on the
  // value passed in, not on earlier runs.
  while (!__atomic_compare_exchange_n(&record->state, &old, change(old), true, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
  }
  return old;
}

// Sub-requests 1 and 2 carry the node GUID alone. *allocated tells
// whether the command could be had; it is released on return.
uint32_t PassCommand(uint64_t connection, uint32_t subRequest, bool* allocated) {
  DtbCommand command(connection);
  uint32_t status = command.Allocate(DTBCMD_REGISTER, kRequestLength);
  *allocated = status == 0;
  if (status != 0) return status;
  auto* request = command.As<_tagDTBCMD_REGISTER>();
  request->subRequest = subRequest;
  request->nodeGuid = SvcGetGlobalDataEx()->nodeId;
  return command.Submit();
}

// The host instance's state word and catalog object id, each read under
// its own pin; not registered when it cannot be pinned.
void ReadHost(uint64_t host, uint32_t* state, _tagGuid* id) {
  *state = 0;
  // Both results get their "not registered" values first, so a failed pin can simply return.
  EntInvalidateObjectId(id);
  {
    HandlePin<_tagSYSINS> pin(HANDLE_TYPE_INSTANCE, host);
    if (pin.status() != SVC_OK) return;
    *state = StateOf(pin.get());
  }
  HandlePin<_tagSYSINS> pin(HANDLE_TYPE_INSTANCE, host);
  if (pin.status() == SVC_OK) *id = pin.get()->catalogObjectId;
}

// The command must have been allocated with room for nameBytes plus a terminator; the caller
// writes that terminator.
void FillRequest(_tagDTBCMD_REGISTER* request, const _tagSYSINS* record, uint32_t state,
                 const _tagGuid& parent, uint64_t host, uint32_t nameBytes) {
  request->subRequest = DTB_REGISTER_INSTANCE;
  request->nodeGuid = SvcGetGlobalDataEx()->nodeId;
  request->hostId = parent;
  request->instance = record->handle;
  request->hostInstance = host;
  request->classId = record->type;
  request->state = state;
  request->instanceGuid = record->guid;
  request->lastStatus = record->lastStartResult;
  memcpy(request->data, record->registration, sizeof(request->data));
  // Cleared first because an instance without a module, or a module without a name, skips the copy
  // below.
  memset(request->moduleName, 0, sizeof(request->moduleName));
  const _tagSYSMOD* module = record->moduleDescriptor;
  if (module && module->name)
    Utf8ncpy(request->moduleName, module->name, sizeof(request->moduleName));
  memset(request->text, 0, sizeof(request->text));
  memcpy(request->text, record->displayText, strnlen(record->displayText, sizeof(request->text)));
  memcpy(request->instanceName, record->name, nameBytes);
}

void TakeReply(_tagSYSINS* record, const _tagDTBRPL_REGISTER* reply) {
  // The catalog may set neither the low half nor the changed bit.
  const uint32_t replied = reply->state & ~kLowBits & ~SVC_INSTANCE_REGISTRATION_CHANGED;
  bool changed = false;
  ChangeState(record, [&](uint32_t old) {
    // Assigned on each run, so the value left is that of the exchange that succeeded. Register
    // cleared the bit before sending, so finding it set means the instance changed during the
    // exchange.
    changed = (old & SVC_INSTANCE_REGISTRATION_CHANGED) != 0;
    // Dropping the valid bit makes the next pass register the instance again. With a reply state
    // of 0x10000, an old state of 0x400003 becomes 0x3, while an unchanged 0x3 becomes 0x10003.
    const uint32_t bits = changed ? replied & ~SVC_INSTANCE_OBJECT_ID_VALID : replied;
    return (old & kLowBits) | bits;
  });
  if (changed) Msg(REGISTRAR, "Reg: Updated instance %s flagged for re-registration", record->name);
  if (memcmp(&reply->objectId, &record->catalogObjectId, sizeof(_tagGuid)) != 0)
    record->catalogObjectId = reply->objectId;
  // A non-zero status in the reply goes only into the record; Register still returns 0. A start
  // result that is already non-zero is not overwritten.
  if (reply->status != 0 && record->lastStartResult == 0) record->lastStartResult = reply->status;
}

uint32_t Register(uint64_t connection, _tagSYSINS* record) {
  // Decide from the state word: removed instances stay out of the catalog.
  const uint32_t state = StateOf(record);
  if (state & SVC_INSTANCE_DRIVER_REMOVED) {
    // Clears the whole upper half and sends nothing: 0x410200 becomes 0x200, so the removed bit
    // itself stays.
    ChangeState(record, [](uint32_t old) { return old & kLowBits; });
    return SVC_OK;
  }
  if (state & SVC_INSTANCE_REGISTRATION_CHANGED) {
    // Cleared before any field is read for the request. A change that arrives later sets the bit
    // again, and TakeReply notices it; clearing after the exchange would lose that change.
    ChangeState(record, [](uint32_t old) { return old & ~SVC_INSTANCE_REGISTRATION_CHANGED; });
  } else if (state & SVC_INSTANCE_OBJECT_ID_VALID) {
    // Registered and unchanged, so there is nothing to send.
    return SVC_OK;
  }

  const uint64_t host = SvcGetGlobalDataEx()->supInstance;
  uint32_t hostState = 0;
  _tagGuid parent;
  ReadHost(host, &hostState, &parent);
  // A host registers at the top; anything else below its registered host.
  const bool isHost = record->type == DTB_REGISTER_HOST_CLASS;
  const bool hostRegistered = (hostState & SVC_INSTANCE_OBJECT_ID_VALID) != 0;
  if (!hostRegistered && !isHost) return DTB_REGISTER_NO_HOST;
  // An instance that is no host has already returned if the host is unregistered, so the parent is
  // made invalid for hosts only.
  if (isHost || !hostRegistered) EntInvalidateObjectId(&parent);

  // The limit leaves one byte of the field for the terminator. A name of 10 bytes makes a command
  // of 352 + 10 + 1 = 363 bytes.
  const uint32_t nameBytes = static_cast<uint32_t>(strnlen(record->name, sizeof(record->name) - 1));
  DtbCommand command(connection);
  uint32_t status = command.Allocate(DTBCMD_REGISTER, kRequestLength + nameBytes + 1);
  if (status == 0) {
    auto* request = command.As<_tagDTBCMD_REGISTER>();
    FillRequest(request, record, StateOf(record), parent, host, nameBytes);
    request->instanceName[nameBytes] = 0;
    status = command.Submit();
  }
  // The status is tested first because the header holds a reply only after a successful Submit. A
  // short reply is turned into an error before TakeReply could read fields it does not contain.
  if (status == 0 && command.As<_tagSYSCMD_HDR>()->commandLength < sizeof(_tagDTBRPL_REGISTER)) {
    Msg(DTB_TRACE, "Dtb: Registration reply of %lu bytes is shorter than %lu",
        command.As<_tagSYSCMD_HDR>()->commandLength, uint32_t{sizeof(_tagDTBRPL_REGISTER)});
    status = SVC_BAD_ARGUMENT;
  }
  if (status == 0) {
    TakeReply(record, command.As<_tagDTBRPL_REGISTER>());
  } else {
    // Reached for a failed allocation, a failed exchange and a short reply alike. Unlike a status
    // from the reply, this one replaces an earlier start result.
    record->lastStartResult = status;
    EntInvalidateObjectId(&record->catalogObjectId);
  }
  return status;
}

}  // namespace

uint32_t EntBeginRegister(uint64_t connection) {
  _tagVariant data[2];
  memset(data, 0, sizeof(data));
  data[0].type = VARIANT_GUID;
  memcpy(data[0].value.bytes, &SvcGetGlobalDataEx()->nodeId, sizeof(_tagGuid));
  // Raised before the command is allocated, so handlers hear of the pass even if the command then
  // fails.
  SvcRaiseEvent(DTB_EVENT_REGISTER_BEGIN, data);
  bool allocated = false;
  return PassCommand(connection, DTB_REGISTER_BEGIN, &allocated);
}

uint32_t EntEndRegister(uint64_t connection) {
  bool allocated = false;
  const uint32_t status = PassCommand(connection, DTB_REGISTER_END, &allocated);
  // Once the command was allocated, the event is raised even when sending it failed.
  if (allocated) SvcRaiseEvent(DTB_EVENT_REGISTER_END, nullptr);
  return status;
}

uint32_t EntRegisterInstance(uint64_t connection, uint64_t instance) {
  HandlePin<_tagSYSINS> pin(HANDLE_TYPE_INSTANCE, instance);
  // The pin lasts until the return, so the record stays pinned during the whole exchange with the
  // catalog.
  if (pin.status() != SVC_OK) return pin.status();
  return Register(connection, pin.get());
}

uint32_t EntDeregisterInstance(uint64_t instance) {
  HandlePin<_tagSYSINS> pin(HANDLE_TYPE_INSTANCE, instance);
  if (pin.status() != SVC_OK) return pin.status();
  // Works on the local record alone and sends nothing. With the valid bit gone, Register no longer
  // takes its early return for registered instances.
  ChangeState(pin.get(), [](uint32_t old) {
    return old & ~(SVC_INSTANCE_REGISTRATION_CHANGED | SVC_INSTANCE_OBJECT_ID_VALID);
  });
  return SVC_OK;
}
