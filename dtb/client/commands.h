// The catalog command set of service 0x32020202: the records that travel in
// its payloads and the request and reply layout of every command. Client and
// service share this one definition. Everything is packed and
// little-endian; offsets count from the start of the packet, so a payload
// begins at 48 after the command header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sup/core/sup_types.h"
#include "sup/net/command_packet.h"

enum : uint32_t {
  DTB_SERVICE_ID = 0x32020202,
  DTB_COMMAND_SLOTS = 74,
};

// Command numbers.
enum : uint32_t {
  DTBCMD_VIEW = 2,
  DTBCMD_GET_OBJECT = 3,
  DTBCMD_CHILD_OBJECT = 4,
  DTBCMD_FIND_OBJECT = 5,
  DTBCMD_ADD_OBJECT = 6,
  DTBCMD_COPY_OBJECT = 7,
  DTBCMD_DELETE_OBJECT = 8,
  DTBCMD_MOVE_OBJECT = 9,
  DTBCMD_RENAME_OBJECT = 10,
  DTBCMD_UPDATE_OBJECT = 11,
  DTBCMD_CONTROL_OBJECT = 12,
  DTBCMD_OBJECT_LOCK = 13,
  DTBCMD_GET_PROPERTY = 14,
  DTBCMD_PUT_PROPERTY = 15,
  DTBCMD_DELETE_PROPERTIES = 16,
  DTBCMD_HIVE = 19,
  DTBCMD_READ_HIVE = 20,
  DTBCMD_WRITE_HIVE = 21,
  DTBCMD_SELECT = 22,
  DTBCMD_CHANGE_PASSWORD = 23,
  DTBCMD_LOGIN = 24,
  DTBCMD_LOGOUT = 25,
  DTBCMD_REGISTER = 28,
  DTBCMD_GET_TICKET = 29,
  DTBCMD_TICKET_LOGIN = 30,
  DTBCMD_CURSOR = 31,
  DTBCMD_FILTER = 35,
  DTBCMD_NORMALIZE_ID = 49,
  DTBCMD_GET_PATH = 56,
  DTBCMD_MAP_PATH = 57,
  DTBCMD_PATH_FROM_DISPLAY = 58,
  DTBCMD_EXPAND_DISPLAY = 59,
  DTBCMD_HOST_FROM_DISPLAY = 60,
  DTBCMD_LOAD_OBJECT = 61,
  DTBCMD_SELECTION_POINTS = 64,
};

// Status codes of the catalog.
enum : uint32_t {
  DTB_STATUS_CONNECTION_DEAD = 129,
  DTB_STATUS_NO_SUCH_USER = 1020,
  DTB_STATUS_WRONG_PASSWORD = 1021,
  DTB_STATUS_LOGIN_CONDITION_FIRST = 1025,
  DTB_STATUS_LOGIN_CONDITION_LAST = 1028,
  DTB_STATUS_BAD_OBJECT_ID = 1004,
  DTB_STATUS_INDEX_BEYOND_COUNT = 1032,
  DTB_STATUS_PATH_TOO_LONG = 1058,
};

enum : uint32_t { DTB_OBJECT_ID_KIND = 0x1002, DTB_FIXED_ROOT = 0xFFFF0000 };

#pragma pack(push, 1)

// --- Records that travel inside the payloads ---------------------------

enum : uint32_t {
  DTB_OBJECT_FIXED_LENGTH = 224,
  DTB_OBJECT_LONG_FIXED_LENGTH = 280,
  DTB_OBJECT_NAME_SIZE = 256,
  DTB_OBJECT_BUFFER_SIZE = 480,
};

// Object flags.
enum : uint32_t {
  DTB_OBJ_CONTAINER = 0x20,
  DTB_OBJ_HIDDEN = 0x100,
  DTB_OBJ_STAMPED = 0x200,
  DTB_OBJ_RAW_FLAGS = 0x400,
  DTB_OBJ_LINK = 0x800,
  DTB_OBJ_SELECTION_PASSED = 0x1000000,
  DTB_OBJ_FILTER_PASSED = 0x2000000,
  DTB_OBJ_SELECTED = 0x4000000,
  DTB_OBJ_SELECTED_BELOW = 0x8000000,
};

// The object record in its in-memory buffer; on the wire it ends after the
// name's NUL.
struct _tagDTBOBJECT {
  _tagGuid objectId;
  _tagGuid parentId;
  _tagGuid otherId;
  uint32_t lockWord;
  _tagGuid linkId;
  uint32_t classId;
  uint32_t subClassId;
  uint32_t flags;
  uint32_t dynamicFlags;
  uint32_t storedWord;
  uint64_t createTime;
  uint64_t modifyTime;
  uint64_t loadedTime;
  uint64_t size;
  uint32_t serialNumber;
  uint32_t otherInfo[24];
  uint32_t nameType;
  char name[DTB_OBJECT_NAME_SIZE];
};
static_assert(offsetof(_tagDTBOBJECT, parentId) == 16, "parent id at 16");
static_assert(offsetof(_tagDTBOBJECT, otherId) == 32, "further id at 32");
static_assert(offsetof(_tagDTBOBJECT, lockWord) == 48, "lock word at 48");
static_assert(offsetof(_tagDTBOBJECT, linkId) == 52, "link target at 52");
static_assert(offsetof(_tagDTBOBJECT, classId) == 68, "class id at 68");
static_assert(offsetof(_tagDTBOBJECT, subClassId) == 72, "sub class id at 72");
static_assert(offsetof(_tagDTBOBJECT, flags) == 76, "flags at 76");
static_assert(offsetof(_tagDTBOBJECT, dynamicFlags) == 80, "dynamic flags at 80");
static_assert(offsetof(_tagDTBOBJECT, storedWord) == 84, "stored word at 84");
static_assert(offsetof(_tagDTBOBJECT, createTime) == 88, "create time at 88");
static_assert(offsetof(_tagDTBOBJECT, modifyTime) == 96, "modify time at 96");
static_assert(offsetof(_tagDTBOBJECT, loadedTime) == 104, "loaded time at 104");
static_assert(offsetof(_tagDTBOBJECT, size) == 112, "size at 112");
static_assert(offsetof(_tagDTBOBJECT, serialNumber) == 120, "serial number at 120");
static_assert(offsetof(_tagDTBOBJECT, otherInfo) == 124, "other info at 124");
static_assert(offsetof(_tagDTBOBJECT, nameType) == 220, "name type at 220");
static_assert(offsetof(_tagDTBOBJECT, name) == DTB_OBJECT_FIXED_LENGTH, "name at 224");
static_assert(sizeof(_tagDTBOBJECT) == DTB_OBJECT_BUFFER_SIZE, "object buffer is 480 bytes");

// The long form: 32-bit times and the other info further back.
struct _tagDTBOBJECT_LONG {
  uint8_t head[88];  // as in the short form
  uint32_t createTime;
  uint32_t unused1[2];
  uint32_t modifyTime;
  uint32_t unused2;
  uint32_t loadedTime;
  uint64_t size;
  uint32_t serialNumber;
  uint8_t unused3[56];
  uint32_t otherInfo[24];
  uint32_t nameType;
  char name[DTB_OBJECT_NAME_SIZE];
};
static_assert(offsetof(_tagDTBOBJECT_LONG, createTime) == 88, "long create time at 88");
static_assert(offsetof(_tagDTBOBJECT_LONG, modifyTime) == 100, "long modify time at 100");
static_assert(offsetof(_tagDTBOBJECT_LONG, loadedTime) == 108, "long loaded time at 108");
static_assert(offsetof(_tagDTBOBJECT_LONG, size) == 112, "long size at 112");
static_assert(offsetof(_tagDTBOBJECT_LONG, serialNumber) == 120, "long serial at 120");
static_assert(offsetof(_tagDTBOBJECT_LONG, otherInfo) == 180, "long other info at 180");
static_assert(offsetof(_tagDTBOBJECT_LONG, nameType) == 276, "long name type at 276");
static_assert(offsetof(_tagDTBOBJECT_LONG, name) == DTB_OBJECT_LONG_FIXED_LENGTH,
              "long name at 280");

// One class entry of a view filter; class id 0 ends a list, a first sub
// class byte of 0 means any sub class.
struct _tagDTBFILTER_CLASS {
  uint32_t classId;
  uint8_t subClassIds[16];
};
static_assert(sizeof(_tagDTBFILTER_CLASS) == 20, "filter class entry is 20 bytes");

enum : uint32_t {
  DTB_FILTER_DEFAULT = 0x1,
  DTB_FILTER_OVERLAY = 0x8,
  DTB_FILTER_CLASSES = 0x10,
  DTB_FILTER_BROWSE = 0x20,
  DTB_FILTER_CLASS_ENTRIES = 32,
  DTB_FILTER_WILDCARD_SIZE = 255,
};

struct _tagDTBFILTER {
  uint32_t viewType;
  uint32_t flags;
  _tagDTBFILTER_CLASS include[DTB_FILTER_CLASS_ENTRIES];
  _tagDTBFILTER_CLASS exclude[DTB_FILTER_CLASS_ENTRIES];
  uint32_t unused1;
  uint32_t number;
  _tagGuid rootId;
  char includeWildcard[DTB_FILTER_WILDCARD_SIZE];
  char excludeWildcard[DTB_FILTER_WILDCARD_SIZE];
  uint32_t unused2;
};
static_assert(offsetof(_tagDTBFILTER, flags) == 4, "filter flags at 4");
static_assert(offsetof(_tagDTBFILTER, include) == 8, "include list at 8");
static_assert(offsetof(_tagDTBFILTER, exclude) == 648, "exclude list at 648");
static_assert(offsetof(_tagDTBFILTER, unused1) == 1288, "unused word at 1288");
static_assert(offsetof(_tagDTBFILTER, number) == 1292, "number at 1292");
static_assert(offsetof(_tagDTBFILTER, rootId) == 1296, "root id at 1296");
static_assert(offsetof(_tagDTBFILTER, includeWildcard) == 1312, "include text at 1312");
static_assert(offsetof(_tagDTBFILTER, excludeWildcard) == 1567, "exclude text at 1567");
static_assert(offsetof(_tagDTBFILTER, unused2) == 1822, "unused word at 1822");
static_assert(sizeof(_tagDTBFILTER) == 1826, "view filter is 1826 bytes");

// Access ticket of a catalog connection.
struct _tagDTBTKT {
  uint64_t word0;  // a secret of the issuing connection, low 32 bits
  uint64_t word1;  // the issuing connection, low 32 bits
  uint32_t word2;  // its serial number
  uint32_t word3;  // its random value
};
static_assert(offsetof(_tagDTBTKT, word1) == 8, "ticket word 1 at 8");
static_assert(offsetof(_tagDTBTKT, word2) == 16, "ticket word 2 at 16");
static_assert(offsetof(_tagDTBTKT, word3) == 20, "ticket word 3 at 20");
static_assert(sizeof(_tagDTBTKT) == 24, "ticket is 24 bytes");

// A catalog path: the header, then data length bytes of packed components.
struct _tagDTBPATH_HDR {
  uint32_t dataLength;
  uint32_t count;
};
static_assert(sizeof(_tagDTBPATH_HDR) == 8, "path header is 8 bytes");

enum : uint32_t {
  DTB_COMP_FIXED_LENGTH = 8,
  DTB_COMP_NAME_SIZE = 256,
  DTB_COMP_BUFFER_SIZE = 264,
  DTB_PATH_BUFFER_SIZE = 4096,
};

// A path component as held outside a path; inside one it ends after its
// name's NUL, padded to a multiple of 4.
struct _tagDTBCOMP {
  uint32_t classId;
  uint16_t nameType;
  uint16_t subClassId;
  char name[DTB_COMP_NAME_SIZE];
};
static_assert(offsetof(_tagDTBCOMP, nameType) == 4, "name type at 4");
static_assert(offsetof(_tagDTBCOMP, subClassId) == 6, "sub class id at 6");
static_assert(offsetof(_tagDTBCOMP, name) == DTB_COMP_FIXED_LENGTH, "name at 8");
static_assert(sizeof(_tagDTBCOMP) == DTB_COMP_BUFFER_SIZE, "component buffer is 264 bytes");

// One entry of a selection list (command 64): _tagDTBOBJ_SEL, declared
// with the support library's base types because its heap buffers are.
static_assert(offsetof(_tagDTBOBJ_SEL, flags) == 0, "selection flags at 0");
static_assert(offsetof(_tagDTBOBJ_SEL, id) == 4, "selection id at 4");
static_assert(sizeof(_tagDTBOBJ_SEL) == 20, "selection entry is 20 bytes");

// --- Requests and replies ----------------------------------------------

#define DTB_AT(type, field, offset) \
  static_assert(offsetof(type, field) == offset, #type "." #field " at " #offset)

// 2: allocate (0) or release (1) a server view.
struct _tagDTBCMD_VIEW {
  _tagSYSCMD_HDR header;
  uint32_t subRequest;
  uint64_t view;  // release: the view; allocate: 0
  uint32_t viewType;
};
DTB_AT(_tagDTBCMD_VIEW, subRequest, 48);
DTB_AT(_tagDTBCMD_VIEW, view, 52);
DTB_AT(_tagDTBCMD_VIEW, viewType, 60);
static_assert(sizeof(_tagDTBCMD_VIEW) == 64, "command 2 is 64 bytes");
struct _tagDTBRPL_HANDLE {
  _tagSYSCMD_HDR header;
  uint64_t handle;
};
DTB_AT(_tagDTBRPL_HANDLE, handle, 48);
static_assert(sizeof(_tagDTBRPL_HANDLE) == 56, "handle reply is 56 bytes");
enum : uint32_t { DTB_VIEW_ALLOCATE = 0, DTB_VIEW_RELEASE = 1 };

// 35: get (0) or set (1) a view's filter; the reply holds it at +60.
struct _tagDTBCMD_FILTER {
  _tagSYSCMD_HDR header;
  uint32_t subRequest;
  uint64_t view;
  _tagDTBFILTER filter;
};
DTB_AT(_tagDTBCMD_FILTER, subRequest, 48);
DTB_AT(_tagDTBCMD_FILTER, view, 52);
DTB_AT(_tagDTBCMD_FILTER, filter, 60);
static_assert(sizeof(_tagDTBCMD_FILTER) == 1886, "command 35 is 1886 bytes");
enum : uint32_t { DTB_FILTER_GET = 0, DTB_FILTER_SET = 1 };

// 3 get, 8 delete (options first), 49 normalise, 61 load: a view and an id.
struct _tagDTBCMD_OBJECT {
  _tagSYSCMD_HDR header;
  uint64_t view;
  _tagGuid objectId;
  uint32_t options;
};
DTB_AT(_tagDTBCMD_OBJECT, view, 48);
DTB_AT(_tagDTBCMD_OBJECT, objectId, 56);
DTB_AT(_tagDTBCMD_OBJECT, options, 72);
static_assert(sizeof(_tagDTBCMD_OBJECT) == 76, "commands 3 and 61 are 76 bytes");
enum : uint32_t { DTB_NORMALIZE_ID_LENGTH = 72 };

struct _tagDTBCMD_DELETE_OBJECT {
  _tagSYSCMD_HDR header;
  uint64_t view;
  uint32_t options;
  _tagGuid objectId;
};
DTB_AT(_tagDTBCMD_DELETE_OBJECT, options, 56);
DTB_AT(_tagDTBCMD_DELETE_OBJECT, objectId, 60);
static_assert(sizeof(_tagDTBCMD_DELETE_OBJECT) == 76, "command 8 is 76 bytes");

// Replies of 3 and 4: the object record from +48.
struct _tagDTBRPL_OBJECT {
  _tagSYSCMD_HDR header;
  uint8_t record[1];
};
DTB_AT(_tagDTBRPL_OBJECT, record, 48);

// Replies that carry one object id at +48 (5, 6, 7, 24, 30, 49, 57, 60).
struct _tagDTBRPL_ID {
  _tagSYSCMD_HDR header;
  _tagGuid objectId;
};
DTB_AT(_tagDTBRPL_ID, objectId, 48);
static_assert(sizeof(_tagDTBRPL_ID) == 64, "id reply is 64 bytes");

// 4: first (0) or next (1) child.
struct _tagDTBCMD_CHILD_OBJECT {
  _tagSYSCMD_HDR header;
  uint32_t subRequest;
  uint64_t view;
  uint64_t cursor;
  _tagGuid parentId;
  uint32_t options;
};
DTB_AT(_tagDTBCMD_CHILD_OBJECT, view, 52);
DTB_AT(_tagDTBCMD_CHILD_OBJECT, cursor, 60);
DTB_AT(_tagDTBCMD_CHILD_OBJECT, parentId, 68);
DTB_AT(_tagDTBCMD_CHILD_OBJECT, options, 84);
static_assert(sizeof(_tagDTBCMD_CHILD_OBJECT) == 88, "command 4 is 88 bytes");

// 5 find (name), 6 add (record), 10 rename (name), 11 update (record): a
// view, an id, options, then the trailing field.
struct _tagDTBCMD_OBJECT_TEXT {
  _tagSYSCMD_HDR header;
  uint64_t view;
  _tagGuid objectId;
  uint32_t options;
  uint8_t trailing[1];
};
DTB_AT(_tagDTBCMD_OBJECT_TEXT, objectId, 56);
DTB_AT(_tagDTBCMD_OBJECT_TEXT, options, 72);
DTB_AT(_tagDTBCMD_OBJECT_TEXT, trailing, 76);

// 7: copy under a parent.
struct _tagDTBCMD_COPY_OBJECT {
  _tagSYSCMD_HDR header;
  uint64_t view;
  _tagGuid parentId;
  _tagGuid objectId;
  uint32_t options;
  uint8_t unused[480];
};
DTB_AT(_tagDTBCMD_COPY_OBJECT, parentId, 56);
DTB_AT(_tagDTBCMD_COPY_OBJECT, objectId, 72);
DTB_AT(_tagDTBCMD_COPY_OBJECT, options, 88);
DTB_AT(_tagDTBCMD_COPY_OBJECT, unused, 92);
static_assert(sizeof(_tagDTBCMD_COPY_OBJECT) == 572, "command 7 is 572 bytes");

// 9: move under a new parent.
struct _tagDTBCMD_MOVE_OBJECT {
  _tagSYSCMD_HDR header;
  uint64_t view;
  _tagGuid objectId;
  _tagGuid parentId;
  uint32_t options;
};
DTB_AT(_tagDTBCMD_MOVE_OBJECT, objectId, 56);
DTB_AT(_tagDTBCMD_MOVE_OBJECT, parentId, 72);
DTB_AT(_tagDTBCMD_MOVE_OBJECT, options, 88);
static_assert(sizeof(_tagDTBCMD_MOVE_OBJECT) == 92, "command 9 is 92 bytes");

// 12: object control; 20 variants in and out.
struct _tagDTBCMD_CONTROL_OBJECT {
  _tagSYSCMD_HDR header;
  uint32_t unused;
  uint64_t view;
  _tagGuid objectId;
  uint32_t code;
  _tagVariant arguments[20];
};
DTB_AT(_tagDTBCMD_CONTROL_OBJECT, view, 52);
DTB_AT(_tagDTBCMD_CONTROL_OBJECT, objectId, 60);
DTB_AT(_tagDTBCMD_CONTROL_OBJECT, code, 76);
DTB_AT(_tagDTBCMD_CONTROL_OBJECT, arguments, 80);
static_assert(sizeof(_tagDTBCMD_CONTROL_OBJECT) == 560, "command 12 is 560 bytes");
struct _tagDTBRPL_CONTROL_OBJECT {
  _tagSYSCMD_HDR header;
  _tagVariant results[20];
};
static_assert(sizeof(_tagDTBRPL_CONTROL_OBJECT) == 528, "command 12 reply is 528 bytes");

// 13: lock queries, lock and unlock; 22: select (0) or deselect (1).
struct _tagDTBCMD_SUB_OBJECT {
  _tagSYSCMD_HDR header;
  uint32_t subRequest;
  uint64_t view;
  _tagGuid objectId;
};
DTB_AT(_tagDTBCMD_SUB_OBJECT, view, 52);
DTB_AT(_tagDTBCMD_SUB_OBJECT, objectId, 60);
static_assert(sizeof(_tagDTBCMD_SUB_OBJECT) == 76, "command 13 is 76 bytes");
enum : uint32_t { DTB_SELECT_LENGTH = 80 };
struct _tagDTBRPL_OBJECT_LOCK {
  _tagSYSCMD_HDR header;
  uint32_t locked;
  char userName[256];
  char hostName[256];
};
DTB_AT(_tagDTBRPL_OBJECT_LOCK, userName, 52);
DTB_AT(_tagDTBRPL_OBJECT_LOCK, hostName, 308);
static_assert(sizeof(_tagDTBRPL_OBJECT_LOCK) == 564, "command 13 reply is 564 bytes");

// 14: a property value; only the view's low half travels.
struct _tagDTBCMD_GET_PROPERTY {
  _tagSYSCMD_HDR header;
  uint32_t view;
  _tagGuid objectId;
  _tagGuid secondId;
  uint32_t propertyId;
  uint32_t options;
  uint32_t bufferSize;
};
DTB_AT(_tagDTBCMD_GET_PROPERTY, objectId, 52);
DTB_AT(_tagDTBCMD_GET_PROPERTY, secondId, 68);
DTB_AT(_tagDTBCMD_GET_PROPERTY, propertyId, 84);
DTB_AT(_tagDTBCMD_GET_PROPERTY, options, 88);
DTB_AT(_tagDTBCMD_GET_PROPERTY, bufferSize, 92);
static_assert(sizeof(_tagDTBCMD_GET_PROPERTY) == 96, "command 14 is 96 bytes");
// Replies of 14 and 20: a length, then the bytes.
struct _tagDTBRPL_DATA {
  _tagSYSCMD_HDR header;
  uint32_t length;
  uint8_t data[1];
};
DTB_AT(_tagDTBRPL_DATA, data, 52);

// 15: store a property value.
struct _tagDTBCMD_PUT_PROPERTY {
  _tagSYSCMD_HDR header;
  uint64_t view;
  _tagGuid objectId;
  _tagGuid secondId;
  uint32_t propertyId;
  uint32_t options;
  uint32_t length;
  uint8_t value[1];
};
DTB_AT(_tagDTBCMD_PUT_PROPERTY, secondId, 72);
DTB_AT(_tagDTBCMD_PUT_PROPERTY, propertyId, 88);
DTB_AT(_tagDTBCMD_PUT_PROPERTY, options, 92);
DTB_AT(_tagDTBCMD_PUT_PROPERTY, length, 96);
DTB_AT(_tagDTBCMD_PUT_PROPERTY, value, 100);

// 16: delete a range of properties.
struct _tagDTBCMD_DELETE_PROPERTIES {
  _tagSYSCMD_HDR header;
  uint64_t view;
  _tagGuid objectId;
  uint32_t options;
  uint32_t firstId;
  uint32_t lastId;
};
DTB_AT(_tagDTBCMD_DELETE_PROPERTIES, options, 72);
DTB_AT(_tagDTBCMD_DELETE_PROPERTIES, firstId, 76);
DTB_AT(_tagDTBCMD_DELETE_PROPERTIES, lastId, 80);
static_assert(sizeof(_tagDTBCMD_DELETE_PROPERTIES) == 84, "command 16 is 84 bytes");

// 19: open, close, size or remove an object hive.
struct _tagDTBCMD_HIVE {
  _tagSYSCMD_HDR header;
  uint32_t subRequest;
  uint64_t view;
  uint64_t hive;
  _tagGuid objectId;
  uint32_t openMode;
  uint32_t number;
};
DTB_AT(_tagDTBCMD_HIVE, hive, 60);
DTB_AT(_tagDTBCMD_HIVE, objectId, 68);
DTB_AT(_tagDTBCMD_HIVE, openMode, 84);
DTB_AT(_tagDTBCMD_HIVE, number, 88);
static_assert(sizeof(_tagDTBCMD_HIVE) == 92, "command 19 is 92 bytes");
struct _tagDTBRPL_HIVE {
  _tagSYSCMD_HDR header;
  uint64_t hive;
  uint32_t size;
};
DTB_AT(_tagDTBRPL_HIVE, size, 56);
static_assert(sizeof(_tagDTBRPL_HIVE) == 60, "command 19 reply is 60 bytes");

// 20 read, 21 write (the bytes follow).
struct _tagDTBCMD_HIVE_DATA {
  _tagSYSCMD_HDR header;
  uint64_t view;
  uint64_t hive;
  uint32_t length;
  uint32_t offset;
  uint8_t data[1];
};
DTB_AT(_tagDTBCMD_HIVE_DATA, hive, 56);
DTB_AT(_tagDTBCMD_HIVE_DATA, length, 64);
DTB_AT(_tagDTBCMD_HIVE_DATA, offset, 68);
DTB_AT(_tagDTBCMD_HIVE_DATA, data, 72);

// 23: change a password (sent by no client call here).
struct _tagDTBCMD_CHANGE_PASSWORD {
  _tagSYSCMD_HDR header;
  uint64_t view;
  _tagGuid userId;
  char oldPassword[128];
  char newPassword[128];
};
DTB_AT(_tagDTBCMD_CHANGE_PASSWORD, userId, 56);
DTB_AT(_tagDTBCMD_CHANGE_PASSWORD, oldPassword, 72);
DTB_AT(_tagDTBCMD_CHANGE_PASSWORD, newPassword, 200);
static_assert(sizeof(_tagDTBCMD_CHANGE_PASSWORD) == 328, "command 23 is 328 bytes");

// 24: log in with a user name and a scrambled password.
struct _tagDTBCMD_LOGIN {
  _tagSYSCMD_HDR header;
  char userName[256];
  char password[128];
  _tagGuid nodeGuid;
};
DTB_AT(_tagDTBCMD_LOGIN, userName, 48);
DTB_AT(_tagDTBCMD_LOGIN, password, 304);
DTB_AT(_tagDTBCMD_LOGIN, nodeGuid, 432);
static_assert(sizeof(_tagDTBCMD_LOGIN) == 448, "command 24 is 448 bytes");

// 28: registration passes and instances.
struct _tagDTBCMD_REGISTER {
  _tagSYSCMD_HDR header;
  uint32_t subRequest;
  _tagGuid nodeGuid;
  _tagGuid hostId;
  uint64_t instance;
  uint64_t hostInstance;
  uint32_t classId;
  uint32_t state;
  _tagGuid instanceGuid;
  uint32_t lastStatus;
  uint32_t data[24];
  char moduleName[64];
  char text[64];
  char instanceName[1];
};
DTB_AT(_tagDTBCMD_REGISTER, nodeGuid, 52);
DTB_AT(_tagDTBCMD_REGISTER, hostId, 68);
DTB_AT(_tagDTBCMD_REGISTER, instance, 84);
DTB_AT(_tagDTBCMD_REGISTER, hostInstance, 92);
DTB_AT(_tagDTBCMD_REGISTER, classId, 100);
DTB_AT(_tagDTBCMD_REGISTER, state, 104);
DTB_AT(_tagDTBCMD_REGISTER, instanceGuid, 108);
DTB_AT(_tagDTBCMD_REGISTER, lastStatus, 124);
DTB_AT(_tagDTBCMD_REGISTER, data, 128);
DTB_AT(_tagDTBCMD_REGISTER, moduleName, 224);
DTB_AT(_tagDTBCMD_REGISTER, text, 288);
DTB_AT(_tagDTBCMD_REGISTER, instanceName, 352);
struct _tagDTBRPL_REGISTER {
  _tagSYSCMD_HDR header;
  _tagGuid objectId;
  uint32_t state;
  uint32_t status;
};
DTB_AT(_tagDTBRPL_REGISTER, state, 64);
DTB_AT(_tagDTBRPL_REGISTER, status, 68);
static_assert(sizeof(_tagDTBRPL_REGISTER) == 72, "command 28 reply is 72 bytes");

// 29 reply and 30 request: the four ticket words.
struct _tagDTBCMD_TICKET {
  _tagSYSCMD_HDR header;
  uint32_t word[4];
};
DTB_AT(_tagDTBCMD_TICKET, word, 48);
static_assert(sizeof(_tagDTBCMD_TICKET) == 64, "commands 29 (reply) and 30 are 64 bytes");

// 31: cursors of child enumerations.
struct _tagDTBCMD_CURSOR {
  _tagSYSCMD_HDR header;
  uint32_t subRequest;
  uint64_t view;
  uint64_t cursor;
};
DTB_AT(_tagDTBCMD_CURSOR, view, 52);
DTB_AT(_tagDTBCMD_CURSOR, cursor, 60);
static_assert(sizeof(_tagDTBCMD_CURSOR) == 68, "command 31 is 68 bytes");

// 56: the catalog path of an object; the reply holds it from +48.
struct _tagDTBCMD_GET_PATH {
  _tagSYSCMD_HDR header;
  uint64_t view;
  _tagGuid objectId;
  _tagGuid stopId;
  uint32_t stopClassId;  // 0xFFFFFFFF: none
  uint32_t options;
};
DTB_AT(_tagDTBCMD_GET_PATH, objectId, 56);
DTB_AT(_tagDTBCMD_GET_PATH, stopId, 72);
DTB_AT(_tagDTBCMD_GET_PATH, stopClassId, 88);
DTB_AT(_tagDTBCMD_GET_PATH, options, 92);
static_assert(sizeof(_tagDTBCMD_GET_PATH) == 96, "command 56 is 96 bytes");
enum : uint32_t { DTB_NO_STOP_CLASS = 0xFFFFFFFF };

// 57 (a path) and 58 (a display text): a view, the find flag, the rest.
struct _tagDTBCMD_FIND_PATH {
  _tagSYSCMD_HDR header;
  uint64_t view;
  uint32_t find;
  uint8_t trailing[1];
};
DTB_AT(_tagDTBCMD_FIND_PATH, find, 56);
DTB_AT(_tagDTBCMD_FIND_PATH, trailing, 60);
struct _tagDTBRPL_PATH_FROM_DISPLAY {
  _tagSYSCMD_HDR header;
  _tagGuid objectId;
  _tagDTBPATH_HDR path;
};
DTB_AT(_tagDTBRPL_PATH_FROM_DISPLAY, path, 64);

// 59: expand a display text; the reply's text is at +48. 64: the reply's
// count at +48 and the entries from +52.
struct _tagDTBCMD_VIEW_TEXT {
  _tagSYSCMD_HDR header;
  uint64_t view;
  char text[1];
};
DTB_AT(_tagDTBCMD_VIEW_TEXT, text, 56);
enum : uint32_t { DTB_SELECTION_POINTS_LENGTH = 56 };
struct _tagDTBRPL_SELECTION_POINTS {
  _tagSYSCMD_HDR header;
  uint32_t count;
  _tagDTBOBJ_SEL entries[1];
};
DTB_AT(_tagDTBRPL_SELECTION_POINTS, entries, 52);

// 60: the host of a display text; only the view's low half travels.
struct _tagDTBCMD_HOST_FROM_DISPLAY {
  _tagSYSCMD_HDR header;
  uint32_t view;
  char text[1];
};
DTB_AT(_tagDTBCMD_HOST_FROM_DISPLAY, text, 52);

#undef DTB_AT
#pragma pack(pop)
