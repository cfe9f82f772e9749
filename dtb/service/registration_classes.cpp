// The registration operations of driver objects (class 269), hosts (1027)
// and the VSS agent manager (1281), and how driver objects read.
#include "dtb/service/registration_classes.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>

#include "dtb/client/object_id.h"
#include "dtb/service/add_object.h"
#include "dtb/service/child_iteration.h"
#include "dtb/service/find_object.h"
#include "dtb/service/get_object.h"
#include "dtb/service/links.h"
#include "dtb/service/object_configuration.h"
#include "dtb/service/paths.h"
#include "dtb/service/pinned_connection.h"
#include "dtb/service/registration.h"
#include "dtb/service/well_known_objects.h"
#include "sup/net/connection_record.h"
#include "sup/text/formatter.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

// The add's status for a name already present under the parent. The code here goes on with the id
// the add filled in, so an instance that registers again gets its old object.
const uint32_t kAddExisting = 62;
const uint32_t kHostFlags = 6;
const uint32_t kHostRegistered = 0x80000000;
// 0x80000000, 0x40000000 and 0x8 together. PrvDriverGetObject sets or clears all three, then may
// take two of them away again.
const uint32_t kRegisteredBits = 0xC0000008;
const char kVssManager[] = "Windows VSS Agent Manager";

bool Valid(const _tagGuid& id) { return EntCheckObjectId(&id) == 0; }

// The instance's object below the host's driver container.
uint32_t AddInstanceObject(_tagDTBREGOP* op) {
  _tagDTBREGOBJ* record = op->record;
  _tagGuid container = op->containerId;
  uint32_t status = 0;
  // A valid container id skips this step. Otherwise the container is found or added by name below
  // the record's parent, and its id becomes the parent of the add that follows.
  if (!Valid(container)) {
    status = DtbClsAddSimpleObject(op->request, &record->parentId, 0, op->containerClass, 0,
                                   op->containerName, &container);
    if (status != 0 && status != kAddExisting) return status;
  }
  status = DtbClsAddSimpleObject(op->request, &container, DTB_ADD_REGISTRATION, record->classId, 0,
                                 op->instanceName, &record->objectId);
  return status == kAddExisting ? 0 : status;
}

// Gets the instance an object id, then checks whether that object is stopped. The host and VSS
// manager operations run through here too, so a change reaches all three classes.
uint32_t RegisterDriver(_tagDTBREGOP* op) {
  _tagDTBREGOBJ* record = op->record;
  uint32_t flags = record->flags | DTB_REG_REGISTERED;
  // An object id already in the record is kept as it is. EnsureHost relies on this, since it fills
  // the id beforehand.
  uint32_t status = Valid(record->objectId) ? 0 : AddInstanceObject(op);
  Utf8ncpy(record->instanceName, op->instanceName, sizeof(record->instanceName));
  if (status == 0 && (flags & DTB_REG_CHECK_STOPPED) && (flags & 0xFF) == 1) {
    // Flags that already say stopped settle the matter without reading the property.
    if (flags & DTB_REG_STOPPED) {
      status = DTB_STATUS_INSTANCE_STOPPED;
    } else {
      uint32_t stopped = 0;
      status = DtbClsGetProperty(op->request, &record->objectId, DTB_PROP_DRIVER_STOPPED,
                                 sizeof(stopped), 0, &stopped);
      if (status == 0 && (stopped & 1)) {
        // The low byte was 1 here, so clearing bit 0 takes away the state that the test above
        // looked for.
        flags = (flags & ~1u) | DTB_REG_STOPPED;
        status = DTB_STATUS_INSTANCE_STOPPED;
      }
    }
  }
  // Stored before the status is returned, so a stopped instance gives 1605 together with its
  // updated flags.
  record->flags = flags;
  if (status != 0) Msg(REGISTRAR, "Reg: Unable to register %s (%e)", op->instanceName, status);
  return status;
}

// A per-process key, so that word 12 shows nothing of a ticket.
uint32_t TicketDigest(uint32_t a, uint32_t b) {
  static uint8_t key[32];
  static std::once_flag once;
  // One draw for the whole process: a second key would give the same connection a different
  // digest.
  std::call_once(once, [] { RAND_bytes(key, sizeof(key)); });
  const uint32_t words[2] = {a, b};
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key, sizeof(key), reinterpret_cast<const uint8_t*>(words), sizeof(words),
       digest, &length);
  uint32_t first = 0;
  memcpy(&first, digest, sizeof(first));
  return first;
}

// The host object of the record's node: through its link, else found or
// added below the network object (or an existing host's parent), linked.
uint32_t EnsureHost(_tagDTBREGOP* op) {
  _tagDTBREGOBJ* record = op->record;
  _tagDTBREQUEST* request = op->request;
  char guid[64];
  // The node's GUID as text is the name of its link, both for this lookup and for the link added
  // at the end.
  Txtsnprintf(guid, sizeof(guid), "%g", &record->nodeGuid);
  _tagGuid link = {};
  _tagDTBOBJECT_WHOLE object;
  if (DtbClsFindObject(request, &PrvHostLinksObjectId(), guid,
                       DTB_FIND_UNFILTERED | DTB_FIND_AS_ITSELF, &link) == 0 &&
      DtbClsGetObject(request, &link, 0, &object.object) == 0) {
    // A link reads with its own id; the host is the link's target.
    const bool isLink = (object.object.flags & DTB_OBJ_LINK) != 0;
    record->objectId = isLink ? object.object.linkId : object.object.objectId;
    record->parentId = link;
    return 0;
  }
  _tagGuid network = {}, parent = {}, existing = {};
  uint32_t status = DtbClsGetFixedObjectId(request, DTB_FIXED_NETWORK, &network);
  if (status != 0) return status;
  parent = network;
  if (DtbClsFindObjectEx(request, &network, op->instanceName, DTB_CLASS_HOST,
                         DTB_FIND_UNFILTERED | DTB_FIND_SUBTREE, &existing) == 0 &&
      DtbClsGetObject(request, &existing, 0, &object.object) == 0) {
    // The name belongs to a host that is marked registered, so this node gets 62 and nothing is
    // added or linked.
    if (object.object.flags & kHostRegistered) return kAddExisting;
    // Adding below the existing host's own parent makes the add meet that host and give 62 with
    // its id. Below the network object, a host kept deeper in the subtree would get a twin.
    parent = object.object.parentId;
  }
  _tagDTBOBJECT_WHOLE host = {};
  host.object.classId = DTB_CLASS_HOST;
  host.object.flags = kHostFlags;
  memcpy(&host.object.otherInfo[8], &record->nodeGuid, sizeof(record->nodeGuid));
  Utf8ncpy(host.object.name, op->instanceName, sizeof(host.moreName));
  _tagGuid hostId = {};
  status = DtbClsAddObject(request, &parent, DTB_ADD_REGISTRATION, &host.object, &hostId);
  if (status != 0 && status != kAddExisting) return status;
  // The next registration of this node finds the host through this link. Unlike the add above, a
  // 62 from here counts as a failure.
  status =
      DtbClsAddLink(request, &hostId, &PrvHostLinksObjectId(), DTB_CLASS_HOST_LINK, guid, 0, &link);
  if (status != 0) return status;
  record->objectId = hostId;
  record->parentId = link;
  return 0;
}

// Synchronises the configuration of those agent containers below the record's parent whose word 3
// is not zero. The first failure ends the walk, and the cursor is released on that path too.
uint32_t PushAgentConfiguration(_tagDTBREGOP* op) {
  uint64_t cursor = 0;
  uint32_t status = DtbClsAllocateCursor(op->connection, &cursor);
  if (status != 0) return status;
  _tagGuid host = op->record->parentId;
  _tagDTBOBJECT_WHOLE child;
  status =
      DtbClsGetFirstChildObject(op->request, cursor, &host, DTB_CHILD_UNFILTERED, &child.object);
  for (; status == 0; status = DtbClsGetNextChildObject(op->request, cursor, DTB_CHILD_UNFILTERED,
                                                        &child.object)) {
    if (child.object.classId != DTB_CLASS_AGENT_CONTAINER || child.object.otherInfo[3] == 0)
      continue;
    if ((status = PrvSyncObjectConfiguration(op->connection, 0, &child.object.objectId)) != 0)
      break;
  }
  DtbClsReleaseCursor(cursor);
  // 64 is how the iteration reports that no child is left, so it is the normal end.
  return status == 64 ? 0 : status;
}

}  // namespace

uint32_t PrvDefaultRegisterObject(void*) { return 3; }
uint32_t PrvDefaultDeregisterObject(void*) { return 3; }
uint32_t PrvDefaultRegistrationPass(void*) { return 0; }

uint32_t PrvDriverRegisterObject(void* block) {
  return RegisterDriver(static_cast<_tagDTBREGOP*>(block));
}

uint32_t PrvDriverRegistrationPass(void*) { return 0; }

uint32_t PrvHostRegisterObject(void* block) {
  _tagDTBREGOP* op = static_cast<_tagDTBREGOP*>(block);
  uint32_t status = EnsureHost(op);
  // EnsureHost must come first: with the object id set, RegisterDriver adds no instance object of
  // its own.
  if (status == 0) status = RegisterDriver(op);
  PinnedConnection con(op->connection);
  if (con) op->record->otherInfo[12] = TicketDigest(con->number, con->random);
  return status;
}

uint32_t PrvVssManagerRegisterObject(void* block) {
  _tagDTBREGOP* op = static_cast<_tagDTBREGOP*>(block);
  uint32_t status = RegisterDriver(op);
  // A repeated registration or another instance name pushes nothing. A failed push becomes the
  // status of the registration, although the object is registered by then.
  if (status == 0 && op->isNew && strcmp(op->instanceName, kVssManager) == 0)
    status = PushAgentConfiguration(op);
  return status;
}

// Lays the live registration over what the base class read, so flags and words reflect the running
// instance and not the stored record.
uint32_t PrvDriverGetObject(void* block) {
  uint32_t status = PrvCallBaseClass(DTB_CLASS_DRIVER, DTB_OP_GET_OBJECT, block);
  if (status != 0) return status;
  _tagDTBGETOBJOP* op = static_cast<_tagDTBGETOBJOP*>(block);
  _tagDTBOBJECT* object = op->object;
  uint64_t handle = 0;
  _tagDTBREGOBJ* record = nullptr;
  if (PrvGetRegisteredObjectById(&op->objectId, &handle, &record) != 0)
    PrvGetRegisteredObjectById(&op->readId, &handle, &record);
  // With no registration under either id, the bits and words 0 and 4 are cleared, so stored values
  // cannot pass for a live instance.
  if (!record) {
    object->flags &= ~kRegisteredBits;
    object->otherInfo[0] = object->otherInfo[4] = 0;
    return 0;
  }
  object->flags |= kRegisteredBits;
  // A zero low byte leaves just 0x40000000 of the three bits set above.
  if ((record->flags & 0xFF) == 0) object->flags &= ~(0x80000000u | 0x8u);
  // The whole array is replaced first. Words 0 and 4 must follow, or the copy would overwrite
  // them.
  memcpy(object->otherInfo, record->otherInfo, sizeof(object->otherInfo));
  object->otherInfo[0] = static_cast<uint32_t>(record->instance);
  object->otherInfo[4] = record->flags;
  // The record is held until this call, so everything needed from it has to be copied before.
  PrvPutRegisteredObject(handle, &record);
  return 0;
}
