/*
 * Deletes properties through the object's class, one at a time or over a range of ids. A range is
 * walked by the enumeration, which hands ids to DeleteOne and so back to the single deletion. The
 * default class operation first removes what a property stands for, then its key and record, so a
 * failure in clearing an id list or deleting hive files leaves the property stored for another
 * try.
 */
#include "dtb/service/delete_property.h"

#include "dtb/client/object_id.h"
#include "dtb/service/catalog_files.h"
#include "dtb/service/delete_object.h"
#include "dtb/service/enum_objects.h"
#include "dtb/service/get_object.h"
#include "dtb/service/hives.h"
#include "dtb/service/links.h"
#include "dtb/service/object_id_list.h"
#include "dtb/service/well_known_objects.h"
#include "sup/file/index_file.h"

namespace {

uint64_t PropertyIndex() { return DtbState().files[DTB_FILE_PROPERTY_INDEX]; }

// False covers both a missing key and a failed lookup; status tells which, and the caller returns
// it unchanged.
bool Stored(const _tagGuid& objectId, uint32_t propertyId, uint32_t* status) {
  _tagDTBPROPKEY key = {objectId, propertyId};
  uint32_t recordId = 0;
  *status = SvcFindKey(PropertyIndex(), &key, &recordId);
  return *status == 0;
}

// Deletions of single links are not looked at: a link already gone is no
// reason to keep the list.
void DeleteListedLinks(_tagDTBREQUEST* request, const _tagGuid& objectId) {
  // Works from a local copy of the list, because deleting a link also takes it off its target's
  // list.
  _tagDTBLINKLIST list;
  if (DtbClsGetProperty(request, &objectId, DTB_LINK_LIST_PROPERTY, sizeof(list), 0, &list) != 0)
    return;
  // Entries that do not pass as object ids are skipped. Options 0 leave out DTB_CLIENT, so
  // protected links go too.
  for (const _tagGuid& link : list.links)
    if (EntCheckObjectId(&link) == 0) DtbClsDeleteObject(request, &link, 0);
}

// Travels through the enumeration as a 64-bit context, so it must outlive the walk; it sits on the
// stack of DtbClsDeleteProperties.
struct RangeDelete {
  _tagGuid objectId;
  uint32_t options;
};

uint32_t DeleteOne(_tagDTBREQUEST* request, const void*, uint32_t propertyId, uint64_t context) {
  const RangeDelete* range = reinterpret_cast<const RangeDelete*>(context);
  return DtbClsDeleteProperty(request, &range->objectId, range->options, propertyId);
}

}  // namespace

uint32_t DtbClsDeleteProperty(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t options,
                              uint32_t propertyId) {
  // Normalising may change the id, so it works on a copy and the caller's id stays as given.
  _tagGuid id = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &id, options);
  _tagDTBPRIMARY primary;
  if (status == 0) status = DtbClsReadPrimary(request, &id, &primary);
  _tagDTBCLASS* descriptor = nullptr;
  if (status == 0) status = DtbClsGetClass(primary.classId, &descriptor);
  if (status != 0) return status;
  _tagDTBDELPROPOP op = {request, options, descriptor, id, propertyId, &primary};
  return PrvCallClass(descriptor, DTB_OP_DELETE_PROPERTY, &op);
}

uint32_t DtbClsDeleteProperties(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t options,
                                uint32_t first, uint32_t last) {
  RangeDelete range = {*objectId, options};
  uint32_t status = DtbClsNormalizeObjectId(request, &range.objectId, options);
  _tagDTBPRIMARY primary;
  if (status == 0) status = DtbClsReadPrimary(request, &range.objectId, &primary);
  if (status != 0) return status;
  // Each property goes through the class again, so lists, links and hive files in the range get
  // the same treatment as in a single deletion.
  status = DtbClsEnumProperties(request, &range.objectId, first, last, DeleteOne,
                                reinterpret_cast<uint64_t>(&range));
  // 64 from the walk becomes 0: having nothing to delete is success for a range, though not for a
  // single property.
  return status == 64 ? 0 : status;
}

uint32_t PrvDefaultDeleteProperty(void* block) {
  _tagDTBDELPROPOP* op = static_cast<_tagDTBDELPROPOP*>(block);
  // Asked first, so that deleting what is not there writes nothing.
  uint32_t status = 0;
  if (!Stored(op->objectId, op->propertyId, &status)) return status;
  // The bit in the property id marks an object-id list; the partners' entries are cleared while
  // this side's list can still be read.
  if ((op->propertyId & DTB_PROP_ID_LIST) &&
      (status = PrvListClear(op->request, &op->objectId, op->propertyId)) != 0)
    return status;
  if (op->propertyId == DTB_LINK_LIST_PROPERTY) DeleteListedLinks(op->request, op->objectId);
  if (op->propertyId == DTB_HIVE_MAP_PROPERTY &&
      (status = PrvDeleteHiveFiles(op->request, &op->objectId)) != 0)
    return status;
  return PrvDeletePropertyRecord(op->request, &op->objectId, op->propertyId);
}

uint32_t PrvDeletePropertyRecord(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                 uint32_t propertyId) {
  const uint64_t index = PropertyIndex();
  _tagDTBPROPKEY key = {*objectId, propertyId};
  uint32_t recordId = 0;
  uint32_t status = SvcFindKey(index, &key, &recordId);
  if (status != 0) return status;
  // The index joins the catalog change before the first write to it; a missing property has
  // returned by then and joins nothing.
  if ((status = PrvJoinCatalogChange(DTB_FILE_PROPERTY_INDEX)) != 0) return status;
  // The key goes before its record, so the index does not lead to a record already released.
  if ((status = SvcDeleteKey(index, &key)) != 0) return status;
  return DtbClsReleasePropertyRecord(request, recordId);
}
