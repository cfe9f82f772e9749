/*
 * Builds the replies of the scripted service as payload bytes that start right after the command
 * header. Plain picks the answer for an unscripted command from its number and the first word
 * behind the header, using the same builders that tests use for scripted replies. Batch turns
 * names into records and leaves the layout to Records. Hold stops a chosen call until Release
 * clears it, sharing the lock that guards the held command.
 */
#include "ods/test/support/scripted_ods.h"

#include <cstring>

namespace {

// The zero bytes in front move the handle to where a reply expects it: object allocations have it
// 4 bytes in, scans and tasks at the start.
std::vector<uint8_t> Handle(uint64_t handle, size_t before = 0) {
  std::vector<uint8_t> payload(before, 0);
  const std::vector<uint8_t> bytes = BytesOf(handle);
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  return payload;
}

bool KnownPhase(uint32_t phase) {
  switch (phase) {
    case ODS_PHASE_SNAP_BEGIN:
    case ODS_PHASE_SNAP_END:
    case ODS_PHASE_BACKUP_BEGIN:
    case ODS_PHASE_BACKUP_END:
    case ODS_PHASE_BACKUP_INITIALIZE:
    case ODS_PHASE_RESTORE_BEGIN:
    case ODS_PHASE_RESTORE_END:
    case ODS_PHASE_VERIFY_BEGIN:
    case ODS_PHASE_VERIFY_END:
    case ODS_PHASE_RESTORE_SELECTION:
      return true;
    default:
      return false;
  }
}

// A packet too short to contain the word gives 0 instead of bytes past its end.
uint32_t Word(const _tagSYSCMD_HDR* packet, size_t offset) {
  uint32_t word = 0;
  if (offset + sizeof(word) <= packet->commandLength)
    memcpy(&word, reinterpret_cast<const uint8_t*>(packet) + offset, sizeof(word));
  return word;
}

}  // namespace

std::vector<uint8_t> ScriptedOds::Batch(const std::vector<std::string>& names, int64_t count) {
  std::vector<_tagDTBOBJECT> records(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    records[i].classId = 1538;
    strncpy(records[i].name, names[i].c_str(), sizeof(records[i].name) - 1);
  }
  std::vector<uint8_t> payload = Records(records);
  // Overwrites only the count behind the 8-byte handle. The records stay, so a batch can claim 5
  // while carrying 2.
  if (count >= 0) {
    const uint32_t claimed = static_cast<uint32_t>(count);
    memcpy(payload.data() + sizeof(uint64_t), &claimed, sizeof(claimed));
  }
  return payload;
}

std::vector<uint8_t> ScriptedOds::Records(const std::vector<_tagDTBOBJECT>& records) {
  std::vector<uint8_t> payload = Handle(kScanHandle);
  const std::vector<uint8_t> countBytes = BytesOf(static_cast<uint32_t>(records.size()));
  payload.insert(payload.end(), countBytes.begin(), countBytes.end());
  for (const _tagDTBOBJECT& record : records) {
    const size_t at = payload.size();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    payload.insert(payload.end(), bytes, bytes + DTB_OBJECT_FIXED_LENGTH);
    // Stops one byte short of the field, so a name that fills it is cut and still gets its zero.
    const size_t name = strnlen(record.name, sizeof(record.name) - 1);
    payload.insert(payload.end(), record.name, record.name + name);
    payload.push_back(0);
    // Rounds the record's own length up to 4: 13 bytes become 16, and 16 stay 16.
    payload.resize(at + ((payload.size() - at + 3) & ~size_t{3}), 0);
  }
  return payload;
}

void ScriptedOds::Hold(const _tagSYSCMD_HDR* packet, std::unique_lock<std::mutex>& held) {
  if (held_ == 0 || held_ != packet->commandId) return;
  // The count has to include the current request, so it must be in the sent list before this runs.
  // For HoldCommand(c, 2) the first c passes with 1 and the second waits.
  size_t calls = 0;
  for (const SentCommand& sent : SentLocked()) calls += sent.id == packet->commandId;
  if (calls != heldCall_) return;
  // Waiting gives up the lock, which Release needs to clear held_. The predicate keeps a spurious
  // wakeup from letting the command through.
  released_.wait(held, [&] { return held_ == 0; });
}

std::vector<uint8_t> ScriptedOds::Buffer(const std::vector<uint8_t>& data, uint32_t uncompressed) {
  std::vector<uint8_t> payload(ODS_BUFFER_DATA_OFFSET - SYS_CMD_HEADER_LENGTH, 0);
  _tagODSDATAHDR header{};
  // Equal sizes mark the data as uncompressed: 100 bytes with uncompressed 100 give DATU, with 400
  // DATC. The four characters are copied without a terminating zero.
  memcpy(&header.signature, data.size() == uncompressed ? "DATU" : "DATC", 4);
  header.compressedSize = static_cast<uint32_t>(data.size());
  header.uncompressedSize = uncompressed;
  // Packet offsets count from the command header, which the payload lacks, so its length is
  // subtracted.
  memcpy(payload.data() + offsetof(_tagSVC_ODS_BUFFER, data) - SYS_CMD_HEADER_LENGTH, &header,
         sizeof(header));
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

ScriptedReply ScriptedOds::Plain(const _tagSYSCMD_HDR* packet) {
  ScriptedReply reply;
  const uint32_t subRequest = Word(packet, SYS_CMD_HEADER_LENGTH);
  switch (packet->commandId) {
    case ODSCMD_SCAN:
      if (subRequest == ODS_SCAN_ALLOCATE && refusedScans_)
        reply.status = refusedScans_;
      else if (subRequest == ODS_SCAN_ALLOCATE)
        reply.payload = Handle(kScanHandle);
      else if (subRequest == ODS_SCAN_FIRST || subRequest == ODS_SCAN_NEXT)
        reply = {ODS_STATUS_LAST_BATCH, Batch({}), -1};
      else if (subRequest != ODS_SCAN_END && subRequest != ODS_SCAN_RELEASE)
        reply.status = 3;
      break;
    case ODSCMD_OBJECT:
      // The range test below relies on allocate being the lowest object sub-request and release
      // the highest.
      if (subRequest == ODS_OBJECT_ALLOCATE)
        reply.payload = Handle(kObjectHandle, sizeof(uint32_t));
      else if (subRequest < ODS_OBJECT_ALLOCATE || subRequest > ODS_OBJECT_RELEASE)
        reply.status = 3;
      break;
    case ODSCMD_READ_BUFFER:
      reply.payload = Buffer({}, 0);
      break;
    case ODSCMD_TASK_CONTROL:
      if (!KnownPhase(subRequest)) reply.status = 3;
      break;
    case ODSCMD_TASK_ALLOCATE:
    case ODSCMD_DUMMY_TASK_ALLOCATE:
      reply.payload = Handle(kTaskHandle);
      break;
    case ODSCMD_WRITE_BUFFER:
    case ODSCMD_TASK_RELEASE:
    case ODSCMD_DUMMY_TASK_RELEASE:
      break;
    default:
      reply.status = 3;
      break;
  }
  return reply;
}
