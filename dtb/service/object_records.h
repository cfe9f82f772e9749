// The records of one object: the primary record, its chain of name records
// and its key in the name index. REQUIRES: the catalog lock.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"
#include "dtb/service/record_access.h"

enum : uint32_t {
  DTB_MAX_TEXT = DTB_PRIMARY_TEXT + DTB_MAX_NAME_RECORDS * DTB_NAMEREC_TEXT,  // 1768
};

// The name key of an object under the parent's record id.
void PrvMakeNameKey(uint32_t parentRecord, uint32_t serial, uint32_t objectFlags, uint32_t nameType,
                    uint32_t classId, const char* name, _tagDTBNAMEKEY* key);
// Puts the key into the name index for the record; 62 when it is there,
// with *existing (may be null) the holder's id.
uint32_t PrvAddNameKey(_tagDTBNAMEKEY* key, uint32_t recordId, _tagGuid* existing);
// Takes the key out of the name index (64 when it is not there).
uint32_t PrvDeleteNameKey(const _tagDTBNAMEKEY* key);

// Stores a new object of text (at most 1768 bytes; 1003 empty, 36 longer):
// the primary record built from the object record, its name records, and
// (outside an overlay view) its name key. *objectId receives the new id;
// on 62 it is the existing object's id and nothing is stored.
uint32_t PrvStoreObjectRecords(_tagDTBREQUEST* request, const _tagDTBOBJECT* object,
                               const char* text, uint32_t recordFlags, _tagGuid* objectId);
// The object's whole text, following the chain of name records; 1004 for a
// record of another kind in the chain.
uint32_t PrvReadObjectText(_tagDTBREQUEST* request, const _tagGuid* objectId, char* text,
                           uint32_t size);

// The default RenameObject operation: 36 for an empty name, 0 when the name
// is unchanged; otherwise re-keys the object (the old key restored when the
// new one fails) and rewrites its record chain. nameType 0 keeps the type.
DTBAPI uint32_t PrvRenameObjectRecords(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                       const char* name, uint32_t nameType);
