/*
 * Deletes one stored property by looking up its key in the property index, removing the key and
 * then releasing the record the key named.
 */
#include "dtb/service/delete_property_least.h"

#include "dtb/service/catalog_files.h"
#include "sup/file/index_file.h"

uint32_t PrvDeletePropertyRecord(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                 uint32_t propertyId) {
  const uint64_t index = DtbState().files[DTB_FILE_PROPERTY_INDEX];
  _tagDTBPROPKEY key = {*objectId, propertyId};
  uint32_t recordId = 0;
  uint32_t status = SvcFindKey(index, &key, &recordId);
  if (status != 0) return status;
  // Joined only once the key is known to exist, and before the index is written.
  if ((status = PrvJoinCatalogChange(DTB_FILE_PROPERTY_INDEX)) != 0) return status;
  if ((status = SvcDeleteKey(index, &key)) != 0) return status;
  return DtbClsReleasePropertyRecord(request, recordId);
}
