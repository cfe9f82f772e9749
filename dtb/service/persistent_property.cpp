/*
 * Stores and reads property values, one record for each pair of object and property, found through
 * an index keyed by both. A write reuses the record the key leads to, or allocates one and adds
 * its key; a read follows the same key. Both take the index handle from the shared catalog state.
 */
#include <cstring>
#include <memory>

#include "dtb/service/catalog_files.h"
#include "dtb/service/object_update.h"
#include "sup/file/index_file.h"

namespace {

uint64_t PropertyIndex() { return DtbState().files[DTB_FILE_PROPERTY_INDEX]; }

}  // namespace

uint32_t DtbClsPutPersistentProperty(_tagDTBPROPOP* property) {
  if (property->length > DTB_PROPERTY_VALUE_SIZE) return 1006;
  _tagDTBREQUEST* request = property->request;
  _tagDTBPROPKEY key = {property->objectId, property->propertyId};
  uint32_t recordId = 0;
  uint32_t status = SvcFindKey(PropertyIndex(), &key, &recordId);
  // These note what this call itself created, so a failure undoes only that; a record and key that
  // existed before are not removed.
  bool allocated = false, keyed = false;
  if (status == 64) {
    if ((status = DtbClsAllocatePropertyRecord(request, &recordId)) != 0) return status;
    allocated = true;
    status = PrvJoinCatalogChange(DTB_FILE_PROPERTY_INDEX);
    uint32_t value = recordId;
    if (status == 0) status = SvcAddKey(PropertyIndex(), &key, &value);
    keyed = status == 0;
  }
  if (status == 0) {
    // The record is built anew, not read and patched, so nothing of an earlier, longer value
    // carries over. The value's length is not noted, so a reader must know how much to ask for.
    std::unique_ptr<_tagDTBPROPREC> record(new _tagDTBPROPREC());
    record->magic = DTB_PROPREC_MAGIC;
    record->objectId = property->objectId;
    record->propertyId = property->propertyId;
    if (property->length) memcpy(record->value, property->value, property->length);
    status = DtbClsWritePropertyRecord(request, recordId, record.get());
  }
  if (status != 0) {
    // The key goes first, so the index does not lead to a released record.
    if (keyed) SvcDeleteKey(PropertyIndex(), &key);
    if (allocated) DtbClsReleasePropertyRecord(request, recordId);
    return status;
  }
  if (property->defaulted) *property->defaulted = 0;
  return 0;
}

uint32_t PrvReadPersistentProperty(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                   uint32_t propertyId, uint32_t size, void* value) {
  _tagDTBPROPKEY key = {*objectId, propertyId};
  uint32_t recordId = 0;
  uint32_t status = SvcFindKey(PropertyIndex(), &key, &recordId);
  if (status != 0) return status;
  std::unique_ptr<_tagDTBPROPREC> record(new _tagDTBPROPREC());
  if ((status = DtbClsReadPropertyRecord(request, recordId, record.get())) != 0) return status;
  // A size of 20000 copies 12000 bytes and leaves the rest of the caller's buffer untouched.
  memcpy(value, record->value, size < DTB_PROPERTY_VALUE_SIZE ? size : DTB_PROPERTY_VALUE_SIZE);
  return 0;
}
