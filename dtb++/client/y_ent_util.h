// Catalog utilities of the class layer around single objects: fixed and
// host ids, object records by id or display text, typed property reads
// and writes, and the login and restore options of SQL Server objects,
// Exchange storage groups and Exchange databases of the volume agent.
//
// Every function throws TQ::YError with the failed call's status: level
// 400 for object reads by id and the SQL functions, 24 for the rest. The
// Set functions read the record first (failing with the service's code
// when the object has none) and write it back whole; a failure between
// the two leaves the stored record as it was. Passwords are copied as
// given and never traced. No state; two writers of one property may
// overwrite each other's change.
#pragma once

#include <cstdint>

#include "dtb++/client/y_ent_util_records.h"
#include "dtb++/client/y_ent_view.h"
#include "sup++/core/y_guid.h"

namespace DTB {
namespace YEntUtil {

enum : uint32_t { NETWORK_FIXED_ID = 0xFFFF0002 };

// {4098, 0, 0, n}; asks nothing.
YObjId GetFixedObjectId(uint32_t n);
// The host object (class 1027) below the network object whose name
// equals name ignoring ASCII case; 64 when there is none.
YObjId FindHostObjectId(const YEntView& view, const TQ::YString& name);
YObjId GetHostObjectId(const YEntView& view, const YObjId& id);
_tagDTBOBJECT GetObject(const YEntView& view, const YObjId& id, uint32_t readFlags);
// The object the catalog resolves the display text to.
_tagDTBOBJECT GetObject(const YEntView& view, const TQ::YString& displayText, uint32_t readFlags);

// Instances for the storage-group, Exchange login, Exchange restore and
// job options records.
template <typename T>
void GetProperty(const YEntView& view, const YObjId& id, uint32_t propertyId, uint32_t flags,
                 T& record);
template <typename T>
void GetProperty(const YEntView& view, const YObjId& id, uint32_t propertyId, T& record) {
  GetProperty(view, id, propertyId, 0, record);
}
template <typename T>
void PutProperty(const YEntView& view, const YObjId& id, uint32_t propertyId, uint32_t flags,
                 const T& record);
template <typename T>
void PutProperty(const YEntView& view, const YObjId& id, uint32_t propertyId, const T& record) {
  PutProperty(view, id, propertyId, 0, record);
}

void SetSqlLogin(const YEntView& view, const YObjId& id, TQ::YString user, TQ::YString password);
TQ::YString GetSqlUser(const YEntView& view, const YObjId& id);
void SetSqlRestoreToFilePath(const YEntView& view, const YObjId& id, const TQ::YString& path);
void ClearSqlRestoreToFilePath(const YEntView& view, const YObjId& id);

// Takes the group name from the object's own name and sets the flag.
void SetExchangeStorageGroupAlternateRestorePath(const YEntView& view, const YObjId& id,
                                                 const TQ::YString& path);
// Clears the flag; the path text stays.
void ClearExchangeStorageGroupAlternateRestorePath(const YEntView& view, const YObjId& id);

void SetVamExchangeLogin(const YEntView& view, const YObjId& id, TQ::YString user,
                         TQ::YString password);
TQ::YString GetVamExchangeUser(const YEntView& view, const YObjId& id);
void SetVamExchangeDBRestoreOptions(const YEntView& view, const YObjId& id,
                                    const uint32_t& destinationType, const TQ::YString& text1,
                                    const TQ::YString& text2, const TQ::YString& text3);
// Writes 644 zero bytes without reading first.
void ClearVamExchangeDBRestoreOptions(const YEntView& view, const YObjId& id);

}  // namespace YEntUtil
}  // namespace DTB
