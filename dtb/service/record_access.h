// Access to the catalog's records: object records (through a view's overlay
// where it has one), primary records checked against their ids, property
// records, and the parts of an object id. REQUIRES: the catalog lock.
//
// Status codes besides the file layer's: 36 an overlay record id
// (0xF0000000 or above) outside an overlay view; 1004 an id that is not
// this catalog's object id, or a record that does not belong to it.
#pragma once

#include <cstdint>

#include "dtb/service/view_record.h"

#define DTBAPI extern "C" __attribute__((visibility("default")))

DTBAPI uint32_t DtbClsReadObjectRecord(_tagDTBREQUEST* request, uint32_t recordId, void* buffer);
DTBAPI uint32_t DtbClsWriteObjectRecord(_tagDTBREQUEST* request, uint32_t recordId,
                                        const void* record);
DTBAPI uint32_t DtbClsAllocateObjectRecord(_tagDTBREQUEST* request, uint32_t* recordId);
DTBAPI uint32_t DtbClsReleaseObjectRecord(_tagDTBREQUEST* request, uint32_t recordId);

DTBAPI uint32_t DtbClsReadPrimary(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                  _tagDTBPRIMARY* buffer);
DTBAPI uint32_t DtbClsWritePrimary(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                   const _tagDTBPRIMARY* record);

DTBAPI uint32_t DtbClsReadPropertyRecord(_tagDTBREQUEST* request, uint32_t recordId, void* record);
DTBAPI uint32_t DtbClsWritePropertyRecord(_tagDTBREQUEST* request, uint32_t recordId,
                                          const void* record);
DTBAPI uint32_t DtbClsAllocatePropertyRecord(_tagDTBREQUEST* request, uint32_t* recordId);
DTBAPI uint32_t DtbClsReleasePropertyRecord(_tagDTBREQUEST* request, uint32_t recordId);

// Word 3 of a catalog id; 0xFFFFFFFF and 1004 for another kind of id.
DTBAPI uint32_t DtbClsGetRecordId(const _tagGuid* objectId, uint32_t* recordId);
// {4098, database id, serial, record id}; 0.
DTBAPI uint32_t DtbClsSetRecordId(uint32_t recordId, uint32_t serial, _tagGuid* objectId);
DTBAPI uint32_t DtbClsGetSerialNumber(const _tagGuid* objectId, uint32_t* serial);
DTBAPI uint32_t DtbClsSetSerialNumber(uint32_t serial, _tagGuid* objectId);
// 1004 unless the id is a catalog id and the record a primary record of its
// serial (0xFFFFFFFF matches any).
DTBAPI uint32_t DtbClsCheckPrimaryRecord(const _tagGuid* objectId, const _tagDTBPRIMARY* record);
DTBAPI uint32_t DtbClsCheckNameRecord(const _tagDTBNAMEREC* record);

// The view's overlay record of that id, or null.
_tagDTBOVERLAY* PrvFindOverlayRecord(_tagDTBVIEW* view, uint32_t recordId);

// The serial of the next object added through the request's view: the
// counter, incremented; 0 in an overlay view.
uint32_t PrvNextSerialNumber(_tagDTBREQUEST* request);
