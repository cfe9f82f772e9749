// The wire layout of the volume agent's data commands and of the pieces:
// every size and offset a peer relies on, in one table.
#include "ods++/client/vam_commands.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "ods++/server/vam/header/piece/piece_format.h"

namespace {

// One row of the table: the label a failure prints, the value the headers give now and the fixed
// number the wire format needs.
struct Layout {
  const char* what;
  size_t actual;
  size_t expected;
};

// The expected numbers are written out rather than computed from the same headers, so a changed
// field, type or packing shows up as a mismatch. A failing row means that the two ends would no
// longer agree on the bytes.
TEST(VamLayout, SizesAndOffsetsAreTheWireOnes) {
  // Rows can be checked against each other. The close request runs 48 + 4 (code) = 52, + 8
  // (handle) = 60, + 16 (commit id) = 76, + 8 (sequence id) = 84. The handle at 52 shows that the
  // fields are packed: on an 8-byte boundary it would start at 56. Fixed lengths that end in XML
  // include one byte for its NUL, as in 4425 + 1 = 4426.
  const Layout rows[] = {
      {"open fixed length", VAM_BACKUP_OBJECT_OPEN_LENGTH, 4426},
      {"open commit id", offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, request.commitId), 312},
      {"open path", offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, request.path), 328},
      {"open XML", offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, request.xml), 4425},
      {"open reply", VAM_BACKUP_OBJECT_OPEN_REPLY_LENGTH, 72},
      {"open reply handle", offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, reply.objectHandle), 48},
      {"open reply commit id", offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, reply.commitId), 56},
      {"close", VAM_BACKUP_OBJECT_CLOSE_LENGTH, 84},
      {"close code", offsetof(_tagSVC_VAM_BACKUP_OBJECT_CLOSE, request.closeCode), 48},
      {"close handle", offsetof(_tagSVC_VAM_BACKUP_OBJECT_CLOSE, request.objectHandle), 52},
      {"close commit id", offsetof(_tagSVC_VAM_BACKUP_OBJECT_CLOSE, request.commitId), 60},
      {"close sequence id", offsetof(_tagSVC_VAM_BACKUP_OBJECT_CLOSE, request.sequenceId), 76},
      {"commit", VAM_BACKUP_COMMIT_LENGTH, 80},
      {"add records fixed length", VAM_BACKUP_ADD_RECORDS_LENGTH, 56},
      {"add object XML fixed length", VAM_BACKUP_ADD_OBJECT_XML_LENGTH, 57},
      {"set object XML fixed length", VAM_BACKUP_SET_OBJECT_XML_LENGTH, 4154},
      {"set object XML text", offsetof(_tagSVC_VAM_BACKUP_SET_OBJECT_XML, request.xml), 4153},
      {"restore open fixed length", VAM_RESTORE_OBJECT_OPEN_LENGTH, 4410},
      {"restore open XML", offsetof(_tagSVC_VAM_RESTORE_OBJECT_OPEN, request.xml), 4409},
      {"restore open reply", VAM_RESTORE_OBJECT_OPEN_REPLY_LENGTH, 56},
      {"restore close", VAM_RESTORE_OBJECT_CLOSE_LENGTH, 60},
      {"restore close reply", VAM_RESTORE_OBJECT_CLOSE_REPLY_LENGTH, 52},
      {"get pieces", VAM_GET_PIECES_LENGTH, 56},
      {"send pieces fixed length", VAM_SEND_PIECES_LENGTH, 56},
      {"piece header", sizeof(_tagVAM_PIECE_HDR), 76},
      {"finalize", VAM_PIECE_FINALIZE_SIZE, 76},
      {"data-begin without name", VAM_PIECE_DATA_BEGIN_SIZE, 88},
      {"data-end", VAM_PIECE_DATA_END_SIZE, 150},
      {"data-hash", VAM_PIECE_DATA_HASH_SIZE, 154},
      {"data-data fixed part", VAM_PIECE_DATA_DATA_SIZE, 154},
      {"info-warning", VAM_PIECE_INFO_WARNING_SIZE, 336},
      {"info-stats", VAM_PIECE_INFO_STATS_SIZE, 516},
      {"info-file-error + path bytes", VAM_PIECE_INFO_FILE_ERROR_SIZE, 341},
      {"removed and excluded + path bytes", VAM_PIECE_INFO_PATH_SIZE, 77},
      {"Windows metadata least size", sizeof(_tagVAM_FILE_METADATA_WINDOWS), 138},
      {"other metadata least size", sizeof(_tagVAM_FILE_METADATA_OTHER), 82},
  };
  // EXPECT lets the loop go on after a mismatch, so one run lists every wrong row. The label is
  // needed because all rows report the same source line.
  for (const Layout& row : rows) EXPECT_EQ(row.actual, row.expected) << row.what;
}

}  // namespace
