// The object data stream service's commands, service 0x33040404: one
// record per command, each beginning with the command header. Packed,
// little-endian; offsets count from the start of the packet. A request's
// length is the record's size unless its constant below says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dtb/client/commands.h"
#include "sup/core/sup_types.h"
#include "sup/net/command_packet.h"
#include "sup/service/service_registry.h"

enum : uint32_t { ODS_SERVICE_ID = SVC_SERVICE_ID_ODS };

// Command numbers; 8 has no handler in the service and is answered with 3.
enum : uint32_t {
  ODSCMD_SCAN = 1,
  ODSCMD_OBJECT = 2,
  ODSCMD_READ_BUFFER = 3,
  ODSCMD_WRITE_BUFFER = 4,
  ODSCMD_TASK_CONTROL = 5,
  ODSCMD_TASK_ALLOCATE = 6,
  ODSCMD_TASK_RELEASE = 7,
  ODSCMD_TASK_RUN_BACKUP = 8,
  ODSCMD_DUMMY_TASK_ALLOCATE = 9,
  ODSCMD_DUMMY_TASK_RELEASE = 10,
};

// Sub-requests of the scan command.
enum : uint32_t {
  ODS_SCAN_ALLOCATE = 1,
  ODS_SCAN_FIRST = 2,
  ODS_SCAN_NEXT = 3,
  ODS_SCAN_END = 4,
  ODS_SCAN_RELEASE = 5,
};

// Sub-requests of the object command.
enum : uint32_t {
  ODS_OBJECT_ALLOCATE = 1,
  ODS_OBJECT_OPEN = 2,
  ODS_OBJECT_CLOSE = 3,
  ODS_OBJECT_RELEASE = 4,
};

// ODS_OBJECT_MODE and ODS_IC_TYPE values of an open.
enum : uint32_t {
  ODS_OBJECT_MODE_BACKUP = 1,
  ODS_OBJECT_MODE_RESTORE = 3,
  ODS_IC_TYPE_COMPRESS = 1,
};

// Task phases of the task-control command.
enum : uint32_t {
  ODS_PHASE_SNAP_BEGIN = 16,
  ODS_PHASE_SNAP_END = 17,
  ODS_PHASE_BACKUP_BEGIN = 32,
  ODS_PHASE_BACKUP_END = 33,
  ODS_PHASE_BACKUP_INITIALIZE = 34,
  ODS_PHASE_RESTORE_BEGIN = 48,
  ODS_PHASE_RESTORE_END = 49,
  ODS_PHASE_VERIFY_BEGIN = 64,
  ODS_PHASE_VERIFY_END = 65,
  ODS_PHASE_RESTORE_SELECTION = 80,
};

enum : uint32_t {
  ODS_STATUS_LAST_BATCH = 2,  // a scan batch that holds the last records
  ODS_SCAN_LENGTH = 72,       // + the path for sub-requests 2-4
  ODS_OBJECT_LENGTH = 88,     // + the path for an open
  ODS_OBJECT_CLOSE_LENGTH = 89,
  ODS_BUFFER_LENGTH = 121,       // read requests and prepared writes
  ODS_BUFFER_DATA_OFFSET = 120,  // payload of a read or write, in the packet
  ODS_SCAN_RECORD_ALIGN = 4,
  ODS_SUBMIT_NO_COMPRESS = 1,  // SvcSubmitRequestEx: the payload is compressed already
};

#pragma pack(push, 1)

// The data header of a stream buffer; this client reads only the sizes.
struct _tagODSDATAHDR {
  uint32_t signature;  // "DATU" plain or "DATC" compressed
  uint32_t logicalStreamId;
  uint32_t physicalStreamId;
  uint32_t compressionType;
  uint32_t compressedSize;  // payload bytes that follow the header
  uint32_t uncompressedSize;
  uint64_t offset;
};
static_assert(offsetof(_tagODSDATAHDR, compressedSize) == 16, "compressed size at 16");
static_assert(offsetof(_tagODSDATAHDR, uncompressedSize) == 20, "uncompressed size at 20");
static_assert(offsetof(_tagODSDATAHDR, offset) == 24, "offset at 24");
static_assert(sizeof(_tagODSDATAHDR) == 32, "data header is 32 bytes");

union _tagSVC_ODS_SCAN {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint32_t subRequest;
    uint64_t taskHandle;  // allocate only
    uint64_t scanHandle;
    uint32_t flags;
    _tagDTBPATH_HDR path;  // sub-requests 2-4, copied whole
  } request;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t scanHandle;
    uint32_t count;      // batches only
    uint8_t records[1];  // each padded to a multiple of 4
  } reply;
};
static_assert(offsetof(_tagSVC_ODS_SCAN, request.subRequest) == 48, "sub-request at 48");
static_assert(offsetof(_tagSVC_ODS_SCAN, request.taskHandle) == 52, "task at 52");
static_assert(offsetof(_tagSVC_ODS_SCAN, request.scanHandle) == 60, "scan at 60");
static_assert(offsetof(_tagSVC_ODS_SCAN, request.flags) == 68, "flags at 68");
static_assert(offsetof(_tagSVC_ODS_SCAN, request.path) == ODS_SCAN_LENGTH, "path at 72");
static_assert(offsetof(_tagSVC_ODS_SCAN, reply.scanHandle) == 48, "reply scan at 48");
static_assert(offsetof(_tagSVC_ODS_SCAN, reply.count) == 56, "count at 56");
static_assert(offsetof(_tagSVC_ODS_SCAN, reply.records) == 60, "records at 60");

union _tagSVC_ODS_OBJECT {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    uint32_t subRequest;
    uint64_t objectHandle;
    uint64_t taskHandle;   // allocate only
    uint32_t mode;         // ODS_OBJECT_MODE, open only
    uint32_t flags;        // open or close flags
    uint32_t compression;  // ODS_IC_TYPE, open only
    uint32_t unused;       // left as the buffer holds it
    uint32_t option;       // open only
    _tagDTBPATH_HDR path;  // open only
  } request;
  struct {
    _tagSYSCMD_HDR header;
    uint32_t unused;
    uint64_t objectHandle;  // allocate
  } reply;
};
static_assert(offsetof(_tagSVC_ODS_OBJECT, request.subRequest) == 48, "sub-request at 48");
static_assert(offsetof(_tagSVC_ODS_OBJECT, request.objectHandle) == 52, "object at 52");
static_assert(offsetof(_tagSVC_ODS_OBJECT, request.taskHandle) == 60, "task at 60");
static_assert(offsetof(_tagSVC_ODS_OBJECT, request.mode) == 68, "mode at 68");
static_assert(offsetof(_tagSVC_ODS_OBJECT, request.flags) == 72, "flags at 72");
static_assert(offsetof(_tagSVC_ODS_OBJECT, request.compression) == 76, "compression at 76");
static_assert(offsetof(_tagSVC_ODS_OBJECT, request.unused) == 80, "unused word at 80");
static_assert(offsetof(_tagSVC_ODS_OBJECT, request.option) == 84, "option at 84");
static_assert(offsetof(_tagSVC_ODS_OBJECT, request.path) == ODS_OBJECT_LENGTH, "path at 88");
static_assert(offsetof(_tagSVC_ODS_OBJECT, reply.objectHandle) == 52, "reply object at 52");

// Read and write buffer requests share one layout: a read's reply is a
// buffer in the same place.
struct _tagSVC_ODS_BUFFER {
  _tagSYSCMD_HDR header;
  uint64_t objectHandle;
  uint8_t zero[32];
  _tagODSDATAHDR data;
  uint8_t payload[1];
};
static_assert(offsetof(_tagSVC_ODS_BUFFER, objectHandle) == 48, "object at 48");
static_assert(offsetof(_tagSVC_ODS_BUFFER, zero) == 56, "zeroed words at 56");
static_assert(offsetof(_tagSVC_ODS_BUFFER, data) == 88, "data header at 88");
static_assert(offsetof(_tagSVC_ODS_BUFFER, data.compressedSize) == 104, "compressed at 104");
static_assert(offsetof(_tagSVC_ODS_BUFFER, data.uncompressedSize) == 108, "uncompressed at 108");
static_assert(offsetof(_tagSVC_ODS_BUFFER, payload) == ODS_BUFFER_DATA_OFFSET, "payload at 120");
static_assert(sizeof(_tagSVC_ODS_BUFFER) == ODS_BUFFER_LENGTH, "buffer request is 121 bytes");
using _tagSVC_ODS_READ = _tagSVC_ODS_BUFFER;
using _tagSVC_ODS_WRITE = _tagSVC_ODS_BUFFER;

struct _tagSVC_ODS_TASK_CONTROL {
  _tagSYSCMD_HDR header;
  uint32_t phase;
  uint64_t taskHandle;
};
static_assert(offsetof(_tagSVC_ODS_TASK_CONTROL, phase) == 48, "phase at 48");
static_assert(offsetof(_tagSVC_ODS_TASK_CONTROL, taskHandle) == 52, "task at 52");
static_assert(sizeof(_tagSVC_ODS_TASK_CONTROL) == 60, "task control is 60 bytes");

union _tagSVC_ODS_TASK_ALLOCATE {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    _tagGuid jobId;
    uint64_t first;
    uint64_t viewHandle;  // the server-side view of the opened job object
    uint64_t second;
    uint32_t word;
    _tagDTBTKT ticket;
  } request;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t taskHandle;
  } reply;
};
static_assert(offsetof(_tagSVC_ODS_TASK_ALLOCATE, request.jobId) == 48, "job at 48");
static_assert(offsetof(_tagSVC_ODS_TASK_ALLOCATE, request.first) == 64, "first at 64");
static_assert(offsetof(_tagSVC_ODS_TASK_ALLOCATE, request.viewHandle) == 72, "view at 72");
static_assert(offsetof(_tagSVC_ODS_TASK_ALLOCATE, request.second) == 80, "second at 80");
static_assert(offsetof(_tagSVC_ODS_TASK_ALLOCATE, request.word) == 88, "word at 88");
static_assert(offsetof(_tagSVC_ODS_TASK_ALLOCATE, request.ticket) == 92, "ticket at 92");
static_assert(sizeof(_tagSVC_ODS_TASK_ALLOCATE) == 116, "task allocate is 116 bytes");
static_assert(offsetof(_tagSVC_ODS_TASK_ALLOCATE, reply.taskHandle) == 48, "reply task at 48");

// Also the layout of command 8, run backup task.
struct _tagSVC_ODS_TASK_RELEASE {
  _tagSYSCMD_HDR header;
  uint64_t taskHandle;
  uint32_t word;
};
static_assert(offsetof(_tagSVC_ODS_TASK_RELEASE, taskHandle) == 48, "task at 48");
static_assert(offsetof(_tagSVC_ODS_TASK_RELEASE, word) == 56, "word at 56");
static_assert(sizeof(_tagSVC_ODS_TASK_RELEASE) == 60, "task release is 60 bytes");

union _tagSVC_ODS_DUMMY_TASK_ALLOCATE {
  _tagSYSCMD_HDR header;
  struct {
    _tagSYSCMD_HDR header;
    _tagDTBTKT ticket;
    uint64_t viewHandle;  // the server-side view of the caller's view
  } request;
  struct {
    _tagSYSCMD_HDR header;
    uint64_t taskHandle;
  } reply;
};
static_assert(offsetof(_tagSVC_ODS_DUMMY_TASK_ALLOCATE, request.ticket) == 48, "ticket at 48");
static_assert(offsetof(_tagSVC_ODS_DUMMY_TASK_ALLOCATE, request.viewHandle) == 72, "view at 72");
static_assert(sizeof(_tagSVC_ODS_DUMMY_TASK_ALLOCATE) == 80, "dummy allocate is 80 bytes");
static_assert(offsetof(_tagSVC_ODS_DUMMY_TASK_ALLOCATE, reply.taskHandle) == 48, "task at 48");

struct _tagSVC_ODS_DUMMY_TASK_RELEASE {
  _tagSYSCMD_HDR header;
  uint64_t taskHandle;
};
static_assert(offsetof(_tagSVC_ODS_DUMMY_TASK_RELEASE, taskHandle) == 48, "task at 48");
static_assert(sizeof(_tagSVC_ODS_DUMMY_TASK_RELEASE) == 56, "dummy release is 56 bytes");

#pragma pack(pop)
