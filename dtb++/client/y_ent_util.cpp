/*
 * Wraps single catalog calls so that a failed status becomes an exception, and builds the option
 * setters from them. Most setters follow one path: read the whole record, change a few fields,
 * write the whole record back, so bytes they do not know survive. SQL records go through their own
 * read and write helpers because these raise at another level than the GetProperty and PutProperty
 * templates. Nothing locks the object between the read and the write.
 */
#include "dtb++/client/y_ent_util.h"

#include <cstring>
#include <string>

#include "dtb++/client/y_ent_check.h"
#include "dtb++/client/y_ent_object_enum.h"
#include "dtb++/client/y_ent_path.h"
#include "dtb/client/object_calls.h"
#include "dtb/client/object_control.h"
#include "dtb/client/object_id.h"
#include "dtb/client/property_calls.h"
#include "sup/text/utf8_string.h"

namespace DTB {
namespace YEntUtil {

namespace {

const char kSource[] = "dtb++\\client\\YEntUtil";
const uint32_t kHostClassId = 1027;

// A text field filled with whole characters and its NUL.
template <size_t N>
void PutText(char (&field)[N], const char* text) {
  // N is the field's own size, so longer text is cut: a 128-byte field takes at most 127 bytes and
  // the NUL.
  Utf8ncpy(field, text, N);
}

template <size_t N>
TQ::YString TextOf(const char (&field)[N]) {
  // Bounded by the field size, so a stored text that fills its field without a NUL is not read
  // past its end.
  return TQ::YString(std::string(field, strnlen(field, N)));
}

// The SQL record is read and written at level 400.
_tagDTBPRP_SQL_OPTIONS ReadSqlOptions(const YEntView& view, const YObjId& id,
                                      const char* function) {
  // Zeroed first, so no field is ever indeterminate. The caller passes its own name, and an error
  // then names the public function rather than this helper.
  _tagDTBPRP_SQL_OPTIONS record{};
  YEntCheck(EntGetProperty(view, &id, DTBPRP_SQL_OPTIONS, sizeof(record), 0, &record), CRITICAL,
            __LINE__, kSource, function);
  return record;
}

void WriteSqlOptions(const YEntView& view, const YObjId& id, const _tagDTBPRP_SQL_OPTIONS& record,
                     const char* function) {
  YEntCheck(EntPutProperty(view, &id, DTBPRP_SQL_OPTIONS, sizeof(record), 0, &record), CRITICAL,
            __LINE__, kSource, function);
}

}  // namespace

YObjId GetFixedObjectId(uint32_t n) {
  _tagGuid id;
  // The id is copied into the result before the local it was built in goes out of scope.
  return YObjId(*EntGetFixedObjectIdEx(&id, n));
}

YObjId FindHostObjectId(const YEntView& view, const TQ::YString& name) {
  YEntObjectEnum hosts(view, GetFixedObjectId(NETWORK_FIXED_ID), false, 1);
  while (hosts.Enum()) {
    YEntObject object = hosts.GetObject();
    // Other classes can also lie below the network object; testing the class first keeps one with
    // the same name from being taken for a host.
    if (object.GetClassId() != kHostClassId) continue;
    hosts.Skip();
    // The comparison ignores case, so "SERVER1" finds "server1"; the first match ends the walk.
    if (Utf8icmp(object.GetName(), name) == 0) return object.GetObjectId();
  }
  // Reached only when the walk ends without a match; raising here means callers never receive an
  // invalid id.
  TQ::YRaise(SUP_EXC, 64, 0, __LINE__, kSource, "DTB::YEntUtil::FindHostObjectId");
}

YObjId GetHostObjectId(const YEntView& view, const YObjId& id) {
  _tagGuid host{};
  YEntCheck(EntGetHostObjectId(view, &id, &host), SUP_EXC, __LINE__, kSource,
            "DTB::YEntUtil::GetHostObjectId");
  return YObjId(host);
}

_tagDTBOBJECT GetObject(const YEntView& view, const YObjId& id, uint32_t readFlags) {
  _tagDTBOBJECT record{};
  YEntCheck(EntGetObject(view, &id, readFlags, &record), CRITICAL, __LINE__, kSource,
            "DTB::YEntUtil::GetObject");
  return record;
}

_tagDTBOBJECT GetObject(const YEntView& view, const TQ::YString& displayText, uint32_t readFlags) {
  // Resolves the text to an id first, so a text that cannot be resolved fails in the path class,
  // before any object read.
  const YEntPath path(view, displayText, true);
  return GetObject(view, path.GetObjectId(), readFlags);
}

template <typename T>
void GetProperty(const YEntView& view, const YObjId& id, uint32_t propertyId, uint32_t flags,
                 T& record) {
  // The size asked for is that of T, which must therefore be the packed record belonging to
  // propertyId; nothing here checks that the two match. For the job options record it is 31 bytes.
  YEntCheck(EntGetProperty(view, &id, propertyId, sizeof(T), flags, &record), SUP_EXC, __LINE__,
            kSource, "DTB::YEntUtil::GetProperty");
}

template <typename T>
void PutProperty(const YEntView& view, const YObjId& id, uint32_t propertyId, uint32_t flags,
                 const T& record) {
  YEntCheck(EntPutProperty(view, &id, propertyId, sizeof(T), flags, &record), SUP_EXC, __LINE__,
            kSource, "DTB::YEntUtil::PutProperty");
}

// The five-argument templates are defined only in this source, so other sources can link only
// against the types listed below. A new record type needs its own line here.
#define KT_PROPERTY_INSTANCES(T)                                                        \
  template void GetProperty<T>(const YEntView&, const YObjId&, uint32_t, uint32_t, T&); \
  template void PutProperty<T>(const YEntView&, const YObjId&, uint32_t, uint32_t, const T&);
KT_PROPERTY_INSTANCES(_tagDTBPRP_CONFIG_EX2_SG)
KT_PROPERTY_INSTANCES(_tagDTBPRP_CONFIG_CNT_VAM_EXCHANGE)
KT_PROPERTY_INSTANCES(_tagDTBPRP_VAM_EXC_OBJ_RESTORE)
KT_PROPERTY_INSTANCES(_tagDTBPRP_BVR_OPTIONS)
#undef KT_PROPERTY_INSTANCES

void SetSqlLogin(const YEntView& view, const YObjId& id, TQ::YString user, TQ::YString password) {
  const char* function = "DTB::YEntUtil::SetSqlLogin";
  // Reading first keeps the leading and middle bytes and the restore path, which the write sends
  // back along with the new login.
  _tagDTBPRP_SQL_OPTIONS record = ReadSqlOptions(view, id, function);
  PutText(record.userName, user);
  PutText(record.password, password);
  WriteSqlOptions(view, id, record, function);
}

TQ::YString GetSqlUser(const YEntView& view, const YObjId& id) {
  return TextOf(ReadSqlOptions(view, id, "DTB::YEntUtil::GetSqlUser").userName);
}

void SetSqlRestoreToFilePath(const YEntView& view, const YObjId& id, const TQ::YString& path) {
  const char* function = "DTB::YEntUtil::SetSqlRestoreToFilePath";
  _tagDTBPRP_SQL_OPTIONS record = ReadSqlOptions(view, id, function);
  PutText(record.restoreToFilePath, path);
  WriteSqlOptions(view, id, record, function);
}

void ClearSqlRestoreToFilePath(const YEntView& view, const YObjId& id) {
  const char* function = "DTB::YEntUtil::ClearSqlRestoreToFilePath";
  _tagDTBPRP_SQL_OPTIONS record = ReadSqlOptions(view, id, function);
  // An empty text puts a NUL at the start of the field, and the login in the same record stays as
  // read.
  PutText(record.restoreToFilePath, "");
  WriteSqlOptions(view, id, record, function);
}

void SetExchangeStorageGroupAlternateRestorePath(const YEntView& view, const YObjId& id,
                                                 const TQ::YString& path) {
  _tagDTBPRP_CONFIG_EX2_SG record{};
  GetProperty(view, id, DTBPRP_CONFIG_EX2_SG, record);
  // The group name is taken from the object's current name on every call, so it follows a rename
  // the next time a path is set. This read can throw as well, but nothing has been written by
  // then.
  PutText(record.storageGroupName, GetObject(view, id, 0).name);
  PutText(record.alternateRestorePath, path);
  record.alternateRestorePathFlag = 1;
  PutProperty(view, id, DTBPRP_CONFIG_EX2_SG, record);
}

void ClearExchangeStorageGroupAlternateRestorePath(const YEntView& view, const YObjId& id) {
  _tagDTBPRP_CONFIG_EX2_SG record{};
  GetProperty(view, id, DTBPRP_CONFIG_EX2_SG, record);
  // Only the flag changes, so the path text can still be seen in the record after the alternate
  // restore is switched off.
  record.alternateRestorePathFlag = 0;
  PutProperty(view, id, DTBPRP_CONFIG_EX2_SG, record);
}

void SetVamExchangeLogin(const YEntView& view, const YObjId& id, TQ::YString user,
                         TQ::YString password) {
  _tagDTBPRP_CONFIG_CNT_VAM_EXCHANGE record{};
  // The two texts fill the whole 256-byte record, so the read keeps no other option; it does make
  // the call fail when the record cannot be read.
  GetProperty(view, id, DTBPRP_CONFIG_CNT_VAM_EXCHANGE, record);
  PutText(record.userName, user);
  PutText(record.password, password);
  PutProperty(view, id, DTBPRP_CONFIG_CNT_VAM_EXCHANGE, record);
}

TQ::YString GetVamExchangeUser(const YEntView& view, const YObjId& id) {
  _tagDTBPRP_CONFIG_CNT_VAM_EXCHANGE record{};
  GetProperty(view, id, DTBPRP_CONFIG_CNT_VAM_EXCHANGE, record);
  return TextOf(record.userName);
}

void SetVamExchangeDBRestoreOptions(const YEntView& view, const YObjId& id,
                                    const uint32_t& destinationType, const TQ::YString& text1,
                                    const TQ::YString& text2, const TQ::YString& text3) {
  _tagDTBPRP_VAM_EXC_OBJ_RESTORE record{};
  GetProperty(view, id, DTBPRP_VAM_EXC_OBJ_RESTORE, record);
  // Traces the destination number only; the three texts are left out.
  Msg(CRITICAL, "desttype %lu", destinationType);
  record.destinationType = destinationType;
  PutText(record.text1, text1);
  PutText(record.text2, text2);
  PutText(record.text3, text3);
  PutProperty(view, id, DTBPRP_VAM_EXC_OBJ_RESTORE, record);
}

void ClearVamExchangeDBRestoreOptions(const YEntView& view, const YObjId& id) {
  // All zero means destination type 0 and three empty texts. Without a read, earlier contents play
  // no part in the result.
  const _tagDTBPRP_VAM_EXC_OBJ_RESTORE record{};
  PutProperty(view, id, DTBPRP_VAM_EXC_OBJ_RESTORE, record);
}

}  // namespace YEntUtil
}  // namespace DTB
