/*
 * Keeps a configuration value in step between the driver that registered an object and the
 * catalog's stored copy. Setting and getting both go through Exchange, which finds the driver
 * instance, sends one command and copies the reply's value back. A set stores the copy only after
 * the driver has accepted the value. The sync call picks the direction: it pushes the stored copy
 * if there is one, otherwise it fetches the value and stores it.
 */
#include "dtb/service/object_configuration.h"

#include <cstring>
#include <memory>

#include "dtb/service/get_object.h"
#include "dtb/service/put_property.h"
#include "dtb/service/registered_objects.h"
#include "dtb/service/well_known_objects.h"
#include "sup/net/command_packet.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"
#include "sup/service/service_registry.h"

namespace {

// The value buffer is both input and output: its bytes are sent in either direction, and a full
// reply overwrites them.
uint32_t Exchange(uint64_t connection, uint32_t direction, const _tagGuid* objectId,
                  uint32_t propertyId, uint32_t length, uint32_t options, void* value) {
  // Checked before the size is summed and before the value is copied into the packet.
  if (length > DTB_PROPERTY_VALUE_SIZE) return 1006;
  _tagDTBREQUEST* service = PrvServiceRequest();
  _tagDTBOBJECT_WHOLE object;
  uint32_t status = DtbClsGetObject(service, objectId, 0, &object.object);
  if (status != 0) return status;
  uint64_t instance = 0;
  if ((status = PrvFindRegisteredInstance(service, objectId, &object.object, &instance)) != 0)
    return status;
  if (!connection) connection = service->connection;
  _tagSYSCMD_HDR* packet = nullptr;
  // DTB_CONFIG_FIXED is the offset of value in the packed structure: 76 bytes up to name plus its
  // 256. A 4-byte value makes a packet of 336 bytes.
  const uint32_t size = DTB_CONFIG_FIXED + length;
  if ((status = SvcAllocateCommand(connection, SVC_SERVICE_ID_SUP, DTB_CONFIG_COMMAND, size,
                                   &packet)) != 0)
    return status;
  _tagDTBCMD_CONFIG* command = reinterpret_cast<_tagDTBCMD_CONFIG*>(packet);
  command->direction = direction;
  command->instance = instance;
  command->objectInfo = object.object.otherInfo[1];
  command->propertyId = propertyId;
  command->length = length;
  command->options = options;
  // Clearing the whole field keeps old buffer contents out of the packet and leaves a zero byte
  // after a name of 255 bytes or more.
  memset(command->name, 0, sizeof(command->name));
  strncpy(command->name, object.object.name, sizeof(command->name) - 1);
  if (length) memcpy(command->value, value, length);
  packet->commandLength = size;
  // The call receives the address of the pointer and may change it, so the reply is read through
  // packet and no longer through command.
  status = SvcSubmitRequest(connection, &packet);
  // A short reply carries no value to copy.
  if (status == 0 && length && packet->commandLength >= size)
    memcpy(value, reinterpret_cast<_tagDTBCMD_CONFIG*>(packet)->value, length);
  // Reached on success and failure once the command is allocated. It has to follow the copy, which
  // still reads the packet.
  SvcReleaseCommand(connection);
  return status;
}

}  // namespace

uint32_t DtbClsSetObjectConfiguration(_tagDTBREQUEST*, uint64_t connection,
                                      const _tagGuid* objectId, uint32_t propertyId,
                                      uint32_t length, uint32_t options, const void* value) {
  if (length > DTB_PROPERTY_VALUE_SIZE) return 1006;
  // Exchange writes the reply into its buffer, so it gets a copy and the caller's const value
  // stays intact. The extra byte keeps the allocation non-empty for length 0.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length + 1]);
  if (length) memcpy(copy.get(), value, length);
  uint32_t status =
      Exchange(connection, DTB_CONFIG_SET, objectId, propertyId, length, options, copy.get());
  if (status != 0) return status;
  // Stores the value the caller passed, not the bytes the driver returned.
  return DtbClsPutProperty(PrvServiceRequest(), objectId, propertyId, length,
                           options | DTB_PROP_STORED_ONLY, value);
}

uint32_t DtbClsGetObjectConfiguration(uint64_t, const _tagGuid* objectId, uint32_t propertyId,
                                      uint32_t length, void* value) {
  // The connection argument is ignored; 0 makes Exchange use the service's own.
  return Exchange(0, DTB_CONFIG_GET, objectId, propertyId, length, 0, value);
}

uint32_t PrvSyncObjectConfiguration(uint64_t connection, uint32_t pull, const _tagGuid* objectId) {
  _tagDTBREQUEST* service = PrvServiceRequest();
  _tagDTBOBJECT_WHOLE object;
  uint32_t status = DtbClsGetObject(service, objectId, 0, &object.object);
  if (status != 0) return status;
  // The object itself tells which property holds its configuration and how long it is, in
  // other-info words 2 and 3.
  const uint32_t propertyId = object.object.otherInfo[2];
  const uint32_t length = object.object.otherInfo[3];
  if (length > DTB_PROPERTY_VALUE_SIZE) return 1006;
  std::unique_ptr<uint8_t[]> value(new uint8_t[length + 1]());
  // Any failure to read the stored copy, not just a missing one, falls through to fetching the
  // value below.
  if (!pull && DtbClsGetProperty(service, objectId, propertyId, length, DTB_PROP_STORED_ONLY,
                                 value.get()) == 0)
    return DtbClsSetObjectConfiguration(service, connection, objectId, propertyId, length, 0,
                                        value.get());
  if ((status = DtbClsGetProperty(service, objectId, propertyId, length, 0, value.get())) != 0)
    return status;
  return DtbClsPutProperty(service, objectId, propertyId, length, DTB_PROP_STORED_ONLY,
                           value.get());
}
