/*
 * Wraps the base class's operations to guard the password property: new users and groups start
 * with an all-zero one, a client's read of a user's password is answered with 36, and a client's
 * write puts the stored value back. The caller is told apart by the DTB_CLIENT option, so service
 * code that passes options 0 reaches the property directly.
 */
#include "dtb/service/user_classes.h"

#include <openssl/crypto.h>

#include <cstring>

#include "dtb/service/add_object.h"
#include "dtb/service/get_object.h"
#include "dtb/service/password.h"
#include "dtb/service/put_property.h"

namespace {

enum : uint32_t { kUser = 625, kGroup = 626 };

bool ClientPassword(const _tagDTBGETPROPOP* op) {
  return (op->options & DTB_CLIENT) && op->propertyId == DTB_PASSWORD_PROPERTY;
}

// The base's addition, then an empty password for the new object.
uint32_t AddWithEmptyPassword(uint32_t classId, _tagDTBADDOBJOP* op) {
  uint32_t status = PrvCallBaseClass(classId, DTB_OP_ADD_OBJECT, op);
  if (status != 0) return status;
  const uint8_t empty[DTB_PASSWORD_SIZE] = {};
  return DtbClsPutProperty(op->request, op->newId, DTB_PASSWORD_PROPERTY, sizeof(empty), 0, empty);
}

}  // namespace

uint32_t PrvUserGetProperty(void* block) {
  _tagDTBGETPROPOP* op = static_cast<_tagDTBGETPROPOP*>(block);
  uint32_t status = PrvCallBaseClass(kUser, DTB_OP_GET_PROPERTY, op);
  if (!ClientPassword(op)) return status;
  // The base has already run and may have filled the caller's buffer, so it is wiped. 36 then
  // replaces the base's status, even a failure.
  if (op->value) OPENSSL_cleanse(op->value, op->length);
  return 36;
}

uint32_t PrvUserPutProperty(void* block) {
  _tagDTBGETPROPOP* op = static_cast<_tagDTBGETPROPOP*>(block);
  if (!ClientPassword(op)) return PrvCallBaseClass(kUser, DTB_OP_PUT_PROPERTY, op);
  // A client's value never becomes the password: the stored one is
  // written back (an empty one when none is stored).
  uint8_t stored[DTB_PASSWORD_SIZE] = {};
  // Options 0 keep this read from being taken for a client's and refused by PrvUserGetProperty.
  if (DtbClsGetProperty(op->request, &op->objectId, DTB_PASSWORD_PROPERTY, sizeof(stored), 0,
                        stored) != 0)
    memset(stored, 0, sizeof(stored));
  // Changing a copy leaves the caller's block alone, and the client's length gives way to the
  // password size along with its value.
  _tagDTBGETPROPOP kept = *op;
  kept.value = stored;
  kept.length = sizeof(stored);
  uint32_t status = PrvCallBaseClass(kUser, DTB_OP_PUT_PROPERTY, &kept);
  OPENSSL_cleanse(stored, sizeof(stored));
  return status;
}

uint32_t PrvUserAddObject(void* block) {
  _tagDTBADDOBJOP* op = static_cast<_tagDTBADDOBJOP*>(block);
  // The name is changed in the caller's object before the base sees it: "ann@home" is added as
  // "ann_home".
  for (char* c = op->object->name; *c; ++c)
    if (*c == '@') *c = '_';
  return AddWithEmptyPassword(kUser, op);
}

uint32_t PrvGroupAddObject(void* block) {
  return AddWithEmptyPassword(kGroup, static_cast<_tagDTBADDOBJOP*>(block));
}
