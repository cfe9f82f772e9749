// The volume agent's data commands, service 0x35060606: one union per
// command over its request and its reply, each beginning with the command
// header, for TQ::YCommandBuffer<T>. Packed, little-endian; offsets count
// from the start of the packet. A trailing one-byte text field makes the
// record's size the request's fixed length (text bytes + that size).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup/core/sup_types.h"
#include "sup/net/command_packet.h"

// Fixes the byte layout of the packets that open, feed, commit and close backup and restore
// objects on the agent. Request and reply share one storage, so a reply overwrites the request it
// answers. An open returns an objectHandle which the data, commit and close commands carry back,
// while VAMCMD_BACKUP_SET_OBJECT_XML names its object by task handle and path instead. The
// static_asserts hold the layouts to their wire offsets, and the lengths at the end give senders
// and VamReply their sizes.
enum : uint32_t { VAM_SERVICE_ID = 0x35060606 };

// Command numbers; any other number is answered with 3.
enum : uint32_t {
  // These values go out with each command, so a new command takes an unused number and the
  // existing ones stay as they are.
  VAMCMD_BACKUP_OBJECT_OPEN = 1,
  VAMCMD_BACKUP_OBJECT_CLOSE = 2,
  VAMCMD_BACKUP_COMMIT = 16,
  VAMCMD_BACKUP_ADD_FILE_HASH = 17,
  VAMCMD_BACKUP_ADD_FILE_METADATA = 18,
  VAMCMD_BACKUP_ADD_OBJECT_XML = 19,
  VAMCMD_BACKUP_SET_OBJECT_XML = 20,
  VAMCMD_RESTORE_OBJECT_OPEN = 32,
  VAMCMD_RESTORE_OBJECT_CLOSE = 33,
  VAMCMD_GET_PIECES = 48,
  VAMCMD_SEND_PIECES = 49,
};

enum : uint32_t {
  // It arrives as a nonzero status, so VamExchange throws it as a TQ::YError. A loop over
  // GET_PIECES has to catch it and treat it as the normal end.
  VAM_STATUS_NO_MORE_PIECES = 5118,  // GET_PIECES: the object's pieces have ended
  VAM_NAME_FIELD = 256,
  // The odd size leaves whatever follows a path unaligned, which is one reason the records must
  // stay packed.
  VAM_PATH_FIELD = 4097,
  VAM_RESTORE_RESULT_REBOOT = 2,  // RESTORE_OBJECT_CLOSE reply flag
};

#pragma pack(push, 1)

// The XML offset is the sum of the fixed fields: 48 + 8 + 256 + 16 + 4097 = 4425. Ten bytes of XML
// make a request of 4426 + 10 = 4436 bytes, NUL included.
union _tagSVC_VAM_BACKUP_OBJECT_OPEN {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t taskHandle;
    char name[VAM_NAME_FIELD];
    _tagGuid commitId;  // null: none committed yet
    uint8_t path[VAM_PATH_FIELD];
    char xml[1];  // options XML, NUL-terminated
  } request;
  // Lies over the request: objectHandle replaces taskHandle at 48 and commitId replaces the start
  // of name at 56. Request values needed after the exchange must be kept elsewhere.
  struct {
    _tagSYSCMD_HDR header;
    uint64_t objectHandle;
    _tagGuid commitId;  // what the agent's file index holds
  } reply;
};
static_assert(offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, request.taskHandle) == 48, "at 48");
static_assert(offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, request.name) == 56, "name at 56");
static_assert(offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, request.commitId) == 312, "id at 312");
static_assert(offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, request.path) == 328, "path at 328");
static_assert(offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, request.xml) == 4425, "XML at 4425");
static_assert(offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, reply.objectHandle) == 48, "at 48");
static_assert(offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, reply.commitId) == 56, "id at 56");
static_assert(sizeof(_tagSVC_VAM_BACKUP_OBJECT_OPEN) == 4426, "open is 4426 + XML bytes");

union _tagSVC_VAM_BACKUP_OBJECT_CLOSE {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    // Four bytes here put objectHandle at 52. Without packing the compiler would align it to 56
    // and the agent would read the wrong bytes.
    uint32_t closeCode;
    uint64_t objectHandle;
    _tagGuid commitId;
    uint64_t sequenceId;  // highest seen, 0 when none
  } request;
};
static_assert(offsetof(_tagSVC_VAM_BACKUP_OBJECT_CLOSE, request.closeCode) == 48, "at 48");
static_assert(offsetof(_tagSVC_VAM_BACKUP_OBJECT_CLOSE, request.objectHandle) == 52, "at 52");
static_assert(offsetof(_tagSVC_VAM_BACKUP_OBJECT_CLOSE, request.commitId) == 60, "at 60");
static_assert(offsetof(_tagSVC_VAM_BACKUP_OBJECT_CLOSE, request.sequenceId) == 76, "at 76");
static_assert(sizeof(_tagSVC_VAM_BACKUP_OBJECT_CLOSE) == 84, "close is 84 bytes");

// Carries the same ids as the close but no closeCode, so each field lies four bytes earlier:
// sequenceId is at 72 here and at 76 there.
union _tagSVC_VAM_BACKUP_COMMIT {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t objectHandle;
    _tagGuid commitId;
    uint64_t sequenceId;
  } request;
};
static_assert(offsetof(_tagSVC_VAM_BACKUP_COMMIT, request.objectHandle) == 48, "at 48");
static_assert(offsetof(_tagSVC_VAM_BACKUP_COMMIT, request.commitId) == 56, "at 56");
static_assert(offsetof(_tagSVC_VAM_BACKUP_COMMIT, request.sequenceId) == 72, "at 72");
static_assert(sizeof(_tagSVC_VAM_BACKUP_COMMIT) == 80, "commit is 80 bytes");

// Commands 17 and 18: the object handle, then the caller's buffer
// unchanged to commandLength.
union _tagSVC_VAM_BACKUP_ADD_FILE_HASH {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t objectHandle;
    // The one-byte array only marks where the records start. It makes sizeof 57, so the length has
    // to be built from the offset: n bytes of records give 56 + n.
    uint8_t records[1];
  } request;
};
static_assert(offsetof(_tagSVC_VAM_BACKUP_ADD_FILE_HASH, request.records) == 56, "at 56");

// Shares VAM_BACKUP_ADD_RECORDS_LENGTH with the hash command, so records must start at 56 in both
// unions.
union _tagSVC_VAM_BACKUP_ADD_FILE_METADATA {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t objectHandle;
    uint8_t records[1];
  } request;
};
static_assert(offsetof(_tagSVC_VAM_BACKUP_ADD_FILE_METADATA, request.records) == 56, "at 56");

union _tagSVC_VAM_BACKUP_ADD_OBJECT_XML {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t objectHandle;
    // Unlike the records above, the one byte counts here: it is the place of the NUL, so empty
    // text still gives a valid 57-byte request.
    char xml[1];
  } request;
};
static_assert(offsetof(_tagSVC_VAM_BACKUP_ADD_OBJECT_XML, request.xml) == 56, "XML at 56");
static_assert(sizeof(_tagSVC_VAM_BACKUP_ADD_OBJECT_XML) == 57, "add XML is 57 + XML bytes");

// Has no objectHandle, so the request does not depend on the reply to an earlier open.
union _tagSVC_VAM_BACKUP_SET_OBJECT_XML {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t taskHandle;
    uint8_t path[VAM_PATH_FIELD];
    char xml[1];
  } request;
};
static_assert(offsetof(_tagSVC_VAM_BACKUP_SET_OBJECT_XML, request.taskHandle) == 48, "at 48");
static_assert(offsetof(_tagSVC_VAM_BACKUP_SET_OBJECT_XML, request.path) == 56, "path at 56");
static_assert(offsetof(_tagSVC_VAM_BACKUP_SET_OBJECT_XML, request.xml) == 4153, "XML at 4153");
static_assert(sizeof(_tagSVC_VAM_BACKUP_SET_OBJECT_XML) == 4154, "set XML is 4154 + XML bytes");

// Lacks the commitId of the backup open, so path starts 16 bytes earlier, at 312 instead of 328.
// Code that writes by offset cannot serve both.
union _tagSVC_VAM_RESTORE_OBJECT_OPEN {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t taskHandle;
    char name[VAM_NAME_FIELD];
    uint8_t path[VAM_PATH_FIELD];
    char xml[1];
  } request;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t objectHandle;
  } reply;
};
static_assert(offsetof(_tagSVC_VAM_RESTORE_OBJECT_OPEN, request.name) == 56, "name at 56");
static_assert(offsetof(_tagSVC_VAM_RESTORE_OBJECT_OPEN, request.path) == 312, "path at 312");
static_assert(offsetof(_tagSVC_VAM_RESTORE_OBJECT_OPEN, request.xml) == 4409, "XML at 4409");
static_assert(offsetof(_tagSVC_VAM_RESTORE_OBJECT_OPEN, reply.objectHandle) == 48, "at 48");
static_assert(sizeof(_tagSVC_VAM_RESTORE_OBJECT_OPEN) == 4410, "restore open is 4410 + XML");

union _tagSVC_VAM_RESTORE_OBJECT_CLOSE {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint32_t closeCode;
    uint64_t objectHandle;
  } request;
  // resultFlags lies over closeCode at 48. Read before a reply has arrived, it would show the
  // close code that was sent.
  struct {
    _tagSYSCMD_HDR header;
    uint32_t resultFlags;
  } reply;
};
static_assert(offsetof(_tagSVC_VAM_RESTORE_OBJECT_CLOSE, request.closeCode) == 48, "at 48");
static_assert(offsetof(_tagSVC_VAM_RESTORE_OBJECT_CLOSE, request.objectHandle) == 52, "at 52");
static_assert(offsetof(_tagSVC_VAM_RESTORE_OBJECT_CLOSE, reply.resultFlags) == 48, "at 48");
static_assert(sizeof(_tagSVC_VAM_RESTORE_OBJECT_CLOSE) == 60, "restore close is 60 bytes");

// The size covers the request only. The reply's pieces start over objectHandle at 48 and run on
// past these 56 bytes.
union _tagSVC_VAM_GET_PIECES {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t objectHandle;
  } request;
  struct {
    _tagSYSCMD_HDR header;
    // The piece bytes number commandLength - 48: a reply of 1072 bytes holds 1024.
    uint8_t pieces[1];  // whole pieces to commandLength
  } reply;
};
static_assert(offsetof(_tagSVC_VAM_GET_PIECES, request.objectHandle) == 48, "at 48");
static_assert(offsetof(_tagSVC_VAM_GET_PIECES, reply.pieces) == 48, "pieces at 48");
static_assert(sizeof(_tagSVC_VAM_GET_PIECES) == 56, "get pieces is 56 bytes");

union _tagSVC_VAM_SEND_PIECES {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t objectHandle;
    // Starts eight bytes later than in the GET_PIECES reply because of the handle, so received
    // pieces must be moved before they can be sent in such a packet.
    uint8_t pieces[1];  // whole pieces (or 76-byte headers) to commandLength
  } request;
};
static_assert(offsetof(_tagSVC_VAM_SEND_PIECES, request.pieces) == 56, "pieces at 56");

#pragma pack(pop)

// Request lengths: fixed parts, and those to which the text or buffer
// bytes are added.
enum : uint32_t {
  VAM_BACKUP_OBJECT_OPEN_LENGTH = sizeof(_tagSVC_VAM_BACKUP_OBJECT_OPEN),  // + XML bytes
  // 48 + 8 + 16. The union's sizeof is that of the much larger request, 4426, and VamReply would
  // reject a complete reply if it were given that.
  VAM_BACKUP_OBJECT_OPEN_REPLY_LENGTH = 72,
  VAM_BACKUP_OBJECT_CLOSE_LENGTH = sizeof(_tagSVC_VAM_BACKUP_OBJECT_CLOSE),
  VAM_BACKUP_COMMIT_LENGTH = sizeof(_tagSVC_VAM_BACKUP_COMMIT),
  VAM_BACKUP_ADD_RECORDS_LENGTH = 56,  // + buffer bytes (commands 17, 18)
  VAM_BACKUP_ADD_OBJECT_XML_LENGTH = sizeof(_tagSVC_VAM_BACKUP_ADD_OBJECT_XML),  // + XML bytes
  VAM_BACKUP_SET_OBJECT_XML_LENGTH = sizeof(_tagSVC_VAM_BACKUP_SET_OBJECT_XML),  // + XML bytes
  VAM_RESTORE_OBJECT_OPEN_LENGTH = sizeof(_tagSVC_VAM_RESTORE_OBJECT_OPEN),      // + XML bytes
  VAM_RESTORE_OBJECT_OPEN_REPLY_LENGTH = 56,
  VAM_RESTORE_OBJECT_CLOSE_LENGTH = sizeof(_tagSVC_VAM_RESTORE_OBJECT_CLOSE),
  // 48 + 4, again less than the union, whose 60 bytes are the request's.
  VAM_RESTORE_OBJECT_CLOSE_REPLY_LENGTH = 52,
  VAM_GET_PIECES_LENGTH = sizeof(_tagSVC_VAM_GET_PIECES),
  VAM_SEND_PIECES_LENGTH = 56,  // + piece bytes
};
// Ties the literal lengths to the layouts, so that moving a field fails to compile instead of
// sending a wrong commandLength.
static_assert(VAM_BACKUP_ADD_RECORDS_LENGTH ==
                  offsetof(_tagSVC_VAM_BACKUP_ADD_FILE_HASH, request.records),
              "56 + n");
static_assert(VAM_SEND_PIECES_LENGTH == offsetof(_tagSVC_VAM_SEND_PIECES, request.pieces),
              "56 + n");
