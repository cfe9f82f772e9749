/*
 * Reads, writes, allocates and releases catalog records by number, and takes object ids apart to
 * find and check those records. Object records go through the view's overlay in an overlay view,
 * which keeps private copies in memory and leaves the object file alone; other requests go to the
 * file. Property records go to their file whatever the view. A change to a file first joins that
 * file's catalog change, and a failed join ends the call before the file is touched.
 */
#include "dtb/service/record_access.h"

#include <cstring>

#include "dtb/service/catalog_files.h"
#include "sup/core/list.h"
#include "sup/core/memory.h"
#include "sup/file/record_file.h"

namespace {

uint64_t File(DtbFile file) { return DtbState().files[file]; }

// A write of the change to file: joins its batch first.
uint32_t Joined(DtbFile file) { return PrvJoinCatalogChange(file); }

}  // namespace

_tagDTBOVERLAY* PrvFindOverlayRecord(_tagDTBVIEW* view, uint32_t recordId) {
  for (_tagSYSITEM* item = view->overlay.first; item; item = item->next) {
    // The cast needs the list link to be the first member of the overlay entry.
    _tagDTBOVERLAY* entry = reinterpret_cast<_tagDTBOVERLAY*>(item);
    if (entry->recordId == recordId) return entry;
  }
  return nullptr;
}

// Looks in three places in order: the view's private copy, zeros for an overlay id without one,
// and the object file for an ordinary id the view has not changed.
uint32_t DtbClsReadObjectRecord(_tagDTBREQUEST* request, uint32_t recordId, void* buffer) {
  if (PrvIsOverlayRequest(request)) {
    if (_tagDTBOVERLAY* entry = PrvFindOverlayRecord(request->record, recordId)) {
      memcpy(buffer, entry->record, DTB_OBJECT_RECORD_SIZE);
      return 0;
    }
    // An overlay id can be allocated before its first write; until then it reads as zeros and not
    // as an error.
    if (recordId >= DTB_OVERLAY_FIRST_ID) {
      memset(buffer, 0, DTB_OBJECT_RECORD_SIZE);
      return 0;
    }
  } else if (recordId >= DTB_OVERLAY_FIRST_ID) {
    return 36;
  }
  return SvcReadRecord(File(DTB_FILE_OBJECTS), recordId, buffer);
}

// In an overlay view the first write of a record creates its private copy and later writes replace
// the contents. The file's record stays unchanged, even for an ordinary id.
uint32_t DtbClsWriteObjectRecord(_tagDTBREQUEST* request, uint32_t recordId, const void* record) {
  if (PrvIsOverlayRequest(request)) {
    _tagDTBOVERLAY* entry = PrvFindOverlayRecord(request->record, recordId);
    if (!entry) {
      void* block = nullptr;
      uint32_t status = SvcAllocateMemory(sizeof(_tagDTBOVERLAY), 0, "Dtb: Overlay record", &block);
      if (status != 0) return status;
      entry = static_cast<_tagDTBOVERLAY*>(block);
      memset(entry, 0, sizeof(*entry));
      // The entry is complete enough to be found before it joins the list; the list owns it from
      // then on.
      entry->recordId = recordId;
      SvcAddItemToEndOfList(&request->record->overlay, &entry->link);
    }
    memcpy(entry->record, record, DTB_OBJECT_RECORD_SIZE);
    return 0;
  }
  if (recordId >= DTB_OVERLAY_FIRST_ID) return 36;
  if (uint32_t status = Joined(DTB_FILE_OBJECTS)) return status;
  return SvcWriteRecord(File(DTB_FILE_OBJECTS), recordId, record);
}

// An overlay id is only a number from the view's counter: at 0xF0000002 the caller gets that id
// and the counter moves to 0xF0000003. No entry exists until the record is written.
uint32_t DtbClsAllocateObjectRecord(_tagDTBREQUEST* request, uint32_t* recordId) {
  if (PrvIsOverlayRequest(request)) {
    *recordId = request->record->nextOverlayId++;
    return 0;
  }
  if (uint32_t status = Joined(DTB_FILE_OBJECTS)) return status;
  return SvcAllocateRecord(File(DTB_FILE_OBJECTS), recordId);
}

uint32_t DtbClsReleaseObjectRecord(_tagDTBREQUEST* request, uint32_t recordId) {
  if (PrvIsOverlayRequest(request)) return 0;
  if (recordId >= DTB_OVERLAY_FIRST_ID) return 36;
  if (uint32_t status = Joined(DTB_FILE_OBJECTS)) return status;
  // Releasing a primary record removes an object: its change commits the
  // object file first.
  _tagDTBPRIMARY record;
  // The record is read before its release, while it can still show its kind. A failed read only
  // leaves the flag alone, and the release goes on.
  if (SvcReadRecord(File(DTB_FILE_OBJECTS), recordId, &record) == 0 &&
      record.magic == DTB_PRIMARY_MAGIC)
    DtbState().objectRemoved = true;
  return SvcReleaseRecord(File(DTB_FILE_OBJECTS), recordId);
}

// The steps run until one fails. The buffer may already hold the record when the check refuses it,
// so its contents count only with status 0.
uint32_t DtbClsReadPrimary(_tagDTBREQUEST* request, const _tagGuid* objectId,
                           _tagDTBPRIMARY* buffer) {
  uint32_t recordId = 0;
  uint32_t status = DtbClsGetRecordId(objectId, &recordId);
  if (status == 0) status = DtbClsReadObjectRecord(request, recordId, buffer);
  if (status == 0) status = DtbClsCheckPrimaryRecord(objectId, buffer);
  return status;
}

// The record is checked against the id before anything is written, so a mismatch leaves the stored
// one untouched. The check also proves the id's kind, which is why word 3 can be used directly.
uint32_t DtbClsWritePrimary(_tagDTBREQUEST* request, const _tagGuid* objectId,
                            const _tagDTBPRIMARY* record) {
  uint32_t status = DtbClsCheckPrimaryRecord(objectId, record);
  if (status == 0) status = DtbClsWriteObjectRecord(request, objectId->word[3], record);
  return status;
}

// The request is not used: property records have no overlay.
uint32_t DtbClsReadPropertyRecord(_tagDTBREQUEST*, uint32_t recordId, void* record) {
  return SvcReadRecord(File(DTB_FILE_PROPERTIES), recordId, record);
}

uint32_t DtbClsWritePropertyRecord(_tagDTBREQUEST*, uint32_t recordId, const void* record) {
  if (uint32_t status = Joined(DTB_FILE_PROPERTIES)) return status;
  return SvcWriteRecord(File(DTB_FILE_PROPERTIES), recordId, record);
}

uint32_t DtbClsAllocatePropertyRecord(_tagDTBREQUEST*, uint32_t* recordId) {
  if (uint32_t status = Joined(DTB_FILE_PROPERTIES)) return status;
  return SvcAllocateRecord(File(DTB_FILE_PROPERTIES), recordId);
}

uint32_t DtbClsReleasePropertyRecord(_tagDTBREQUEST*, uint32_t recordId) {
  if (uint32_t status = Joined(DTB_FILE_PROPERTIES)) return status;
  return SvcReleaseRecord(File(DTB_FILE_PROPERTIES), recordId);
}

uint32_t DtbClsGetRecordId(const _tagGuid* objectId, uint32_t* recordId) {
  if (objectId->word[0] != DTB_OBJECT_ID_KIND) {
    *recordId = DTB_NO_RECORD;
    return DTB_STATUS_BAD_OBJECT_ID;
  }
  *recordId = objectId->word[3];
  return 0;
}

uint32_t DtbClsSetRecordId(uint32_t recordId, uint32_t serial, _tagGuid* objectId) {
  objectId->word[0] = DTB_OBJECT_ID_KIND;
  objectId->word[1] = DtbState().databaseId;
  objectId->word[2] = serial;
  objectId->word[3] = recordId;
  return 0;
}

uint32_t DtbClsGetSerialNumber(const _tagGuid* objectId, uint32_t* serial) {
  *serial = objectId->word[2];
  return 0;
}

uint32_t DtbClsSetSerialNumber(uint32_t serial, _tagGuid* objectId) {
  objectId->word[2] = serial;
  return 0;
}

// The serial tells apart objects that used the same record number at different times. For a record
// with serial 7, an id with serial 7 or 0xFFFFFFFF passes and one with serial 8 gets 1004.
uint32_t DtbClsCheckPrimaryRecord(const _tagGuid* objectId, const _tagDTBPRIMARY* record) {
  if (objectId->word[0] != DTB_OBJECT_ID_KIND || record->magic != DTB_PRIMARY_MAGIC)
    return DTB_STATUS_BAD_OBJECT_ID;
  if (objectId->word[2] != DTB_ANY_SERIAL && objectId->word[2] != record->serialNumber)
    return DTB_STATUS_BAD_OBJECT_ID;
  return 0;
}

uint32_t DtbClsCheckNameRecord(const _tagDTBNAMEREC* record) {
  return record->magic == DTB_NAMEREC_MAGIC ? 0u : uint32_t{DTB_STATUS_BAD_OBJECT_ID};
}

// The counter is raised before use, so at 41 the next object gets 42. Objects in an overlay view
// share serial 0 and use up no number.
uint32_t PrvNextSerialNumber(_tagDTBREQUEST* request) {
  if (PrvIsOverlayRequest(request)) return 0;
  return ++DtbState().serialCounter;
}
