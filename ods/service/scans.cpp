/*
 * Serves the scan command: PrvScanCommand checks the length, picks the sub-request and answers in
 * the same packet. First and next pin and claim the scan, then ReadLoop copies entries from the
 * class driver into one reply. The driver's listing and the entry not yet sent stay in the record
 * between commands, so next carries on where the last reply ended. A release goes through the
 * table of scan uses, which leaves the freeing to a command still at work.
 */
#include "ods/service/scans.h"

#include <cstring>

#include "dtb/client/object_record.h"
#include "dtb/client/path.h"
#include "ods/client/ods_commands.h"
#include "ods/service/class_driver.h"
#include "ods/service/class_lookup.h"
#include "ods/service/command_table.h"
#include "ods/service/scan_uses.h"
#include "ods/service/sender_check.h"
#include "sup/core/handle_table.h"
#include "sup/net/command_packet.h"
#include "sup/net/connection_buffer.h"
#include "sup/text/runtime_number.h"

namespace {

enum : uint32_t {
  kReplyHeader = 60,  // handle and count
  kReplyLimit = 1048576,
  kSubRequestEnd = 52,
  kAllocateEnd = 60,
  kHandleEnd = 68,
  kReleased = 8,
};

// Copied bytewise because offsets such as 52 and 60 are not multiples of 8. The caller must have
// checked the length first: 60 bytes cover a value at 52, and 68 cover one at 60.
uint64_t Qword(const _tagSYSCMD_HDR* packet, uint32_t offset) {
  uint64_t value = 0;
  memcpy(&value, reinterpret_cast<const uint8_t*>(packet) + offset, sizeof(value));
  return value;
}

// Reply and request share the packet, so everything needed from the request must be read before
// this. The bytes counted are the entries after the 60-byte header.
void Reply(_tagSYSCMD_HDR* packet, uint64_t scan, uint32_t count, uint32_t bytes) {
  auto* reply = reinterpret_cast<_tagSVC_ODS_SCAN*>(packet);
  reply->reply.scanHandle = scan;
  reply->reply.count = count;
  SvcSetCommandLength(packet, kReplyHeader + bytes);
}

// The driver gets the record itself and leaves each entry in scanEntry, where ReadLoop picks it
// up.
uint32_t CallScan(_tagODSSCAN* scan, uint32_t opcode) {
  _tagVariant arguments[2] = {};
  arguments[0].type = VARIANT_ULONG;
  arguments[0].value.u32 = scan->scanClassId;
  arguments[1].type = VARIANT_PTR_OBJECT;
  arguments[1].value.ptr = scan;
  return SvcCallDriver(scan->classInstance, opcode, arguments);
}

// Ends the driver's listing: close, unpin the instance.
void CloseDriverScan(_tagODSSCAN* scan) {
  // Does nothing without a pinned instance, so it may be called at any time. hClassInstance is
  // kept, because NextVolumeAgent goes on from it.
  if (scan->classInstance) {
    CallScan(scan, IOCMD_ODS_SCAN_CLOSE);
    SvcPutPointer(HANDLE_TYPE_INSTANCE, scan->hClassInstance, &scan->classInstance);
  }
  scan->classInstance = nullptr;
  scan->driverOpen = 0;
}

// The next volume agent instance after the current one; 2 after the last.
uint32_t NextVolumeAgent(uint64_t* handle) {
  for (;;) {
    // The handle serves as the cursor, with 0 as the start after Start has cleared the record.
    // Instances that cannot be pinned or are of another class are passed over.
    if (uint32_t status = SvcGetNextResource(HANDLE_TYPE_INSTANCE, handle)) return status;
    _tagSYSINS* record = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, *handle, &record) != 0) continue;
    const bool agent = record->type == ODS_VOLUME_AGENT_CLASS;
    SvcPutPointer(HANDLE_TYPE_INSTANCE, *handle, &record);
    if (agent) return 0;
  }
}

// Pins the instance for the scan's class and opens its listing.
uint32_t OpenDriverScan(_tagODSSCAN* scan) {
  // A node has its entries spread over all volume agents, so they are visited one by one; other
  // classes have a single instance.
  uint32_t status = scan->scanClassId == ODS_NODE_CLASS
                        ? NextVolumeAgent(&scan->hClassInstance)
                        : PrvGetClassInstanceHandle(scan->scanClassId, &scan->hClassInstance);
  if (status != 0) return status;
  status = SvcGetPointer(HANDLE_TYPE_INSTANCE, scan->hClassInstance, &scan->classInstance);
  if (status != 0) {
    scan->classInstance = nullptr;
    return status;
  }
  // Set before the driver is asked, so that ReadLoop can tell an instance that failed to open,
  // which must be closed, from there being no instance at all.
  scan->driverOpen = 1;
  // Keeps the next agent from finding what the previous one left in the area.
  memset(scan->scanDriverArea, 0, sizeof(scan->scanDriverArea));
  status = CallScan(scan, IOCMD_ODS_SCAN_OPEN);
  // A successful open already delivers the first entry; reads bring the second and later ones.
  if (status == 0) scan->entryNumber = 1;
  return status;
}

uint32_t LastClassId(const _tagODSSCAN* scan) {
  const auto* path = reinterpret_cast<const _tagDTBPATH_HDR*>(scan->scanPath);
  _tagDTBCOMP* last = nullptr;
  if (path->count == 0 || EntGetPathComponentPtr(path, path->count - 1, &last) != 0) return 0;
  return last->classId;
}

// Fills one reply of at most 1 MiB; an entry that does not fit stays in
// the record and opens the next reply. A release of the scan meanwhile ends
// the loop: nobody waits for the reply.
uint32_t ReadLoop(uint64_t connection, const ScanClaim& claim, _tagODSSCAN* scan,
                  _tagSYSCMD_HDR** packet) {
  const uint64_t handle = claim.handle;
  // The resize may replace the packet, hence the pointer to a pointer. Callers take what they need
  // from the request before this call.
  uint32_t status =
      SvcResizeConnectionBuffer_Trace(__FILE__, __LINE__, connection, 0, kReplyLimit, packet);
  if (status != 0) return status;
  uint32_t used = 0, count = 0;
  scan->scanClassId = LastClassId(scan);
  for (;;) {
    if (!scan->driverOpen) status = OpenDriverScan(scan);
    // For nodes this is the usual end: after the last agent the status is 2, and the reply below
    // carries all entries gathered so far.
    if (!scan->driverOpen && status != 0) break;  // no instance (left)
    while (status == 0) {
      // Looked at before each entry, so a release has to wait for one driver read at most.
      if (claim.released->load()) {
        status = kReleased;
        break;
      }
      // Makes sure the name ends inside its array, whatever the driver wrote, before the entry is
      // measured.
      scan->scanEntry.name[sizeof(scan->scanEntry.name) - 1] = 0;
      uint32_t length = 0;
      EntGetObjectLength(&scan->scanEntry, &length);
      SvcAlign32(&length);
      // The room is 1048576 - 60 = 1048516 bytes, and a reply must stay below it. With 1048000
      // used, an entry of 512 still fits, while one of 516 waits in scanEntry. Returning here
      // leaves the listing open for the next command.
      if (used + length >= kReplyLimit - kReplyHeader) {
        Reply(*packet, handle, count, used);
        return 0;
      }
      memcpy(reinterpret_cast<uint8_t*>(*packet) + kReplyHeader + used, &scan->scanEntry, length);
      // Clears the sent entry so that a shorter one read next carries no remains of it.
      memset(&scan->scanEntry, 0, sizeof(scan->scanEntry));
      used += length;
      ++count;
      status = CallScan(scan, IOCMD_ODS_SCAN_READ);
      if (status == 0) ++scan->entryNumber;
    }
    CloseDriverScan(scan);
    // The status that ended one agent's listing is dropped, as the next turn opens the next agent
    // and sets it afresh. Other classes return the status that ended their listing.
    if (scan->scanClassId != ODS_NODE_CLASS || status == kReleased) break;
  }
  Reply(*packet, handle, count, used);
  return status;
}

// A task handle of 0 makes a scan without a task; otherwise the sender must be allowed to use the
// task, which stays pinned until the scan is freed. The scan itself belongs to the connection, so
// losing that releases it.
uint32_t Allocate(uint64_t connection, _tagSYSCMD_HDR* packet, uint32_t length) {
  if (length < kAllocateEnd) return 36;
  const uint64_t taskHandle = Qword(packet, 52);
  uint64_t handle = 0;
  _tagODSSCAN* scan = nullptr;
  uint32_t status =
      SvcAllocateResource(ODS_SCAN_HANDLE_TYPE, sizeof(_tagODSSCAN), "Ods: Scan Handle Memory",
                          &handle, reinterpret_cast<void**>(&scan));
  if (status != 0) return status;
  scan->hTask = taskHandle;
  if (taskHandle) {
    status = PrvCheckSender(ODS_TASK_HANDLE_TYPE, taskHandle, connection);
    if (status == 0) status = SvcGetPointer(ODS_TASK_HANDLE_TYPE, taskHandle, &scan->task);
  }
  if (status == 0)
    status = SvcSetOwner(ODS_SCAN_HANDLE_TYPE, handle, HANDLE_TYPE_CONNECTION, connection);
  if (status == 0) {
    // A command can reach the scan as soon as it is ready, and would be refused if the table did
    // not know it yet.
    ScanUseAdd(handle);
    status = SvcSetResourceReady(ODS_SCAN_HANDLE_TYPE, handle);
  }
  if (status != 0) {
    // Harmless when the failure came before the scan was added, as erasing an unknown handle
    // changes nothing.
    ScanUseForget(handle);
    if (scan->task) SvcPutPointer(ODS_TASK_HANDLE_TYPE, taskHandle, &scan->task);
    SvcReleaseResource(ODS_SCAN_HANDLE_TYPE, handle);
    return status;
  }
  Reply(packet, handle, 0, 0);
  return 0;
}

// Pins the scan for a sender of its owner's session.
uint32_t PinScan(uint64_t connection, uint64_t handle, _tagODSSCAN** scan) {
  uint32_t status = SvcGetPointer(ODS_SCAN_HANDLE_TYPE, handle, scan);
  if (status != 0) return status;
  status = PrvCheckSender(ODS_SCAN_HANDLE_TYPE, handle, connection);
  if (status != 0) SvcPutPointer(ODS_SCAN_HANDLE_TYPE, handle, scan);
  return status;
}

// Takes the scan out of service and frees it; the caller holds no pin and
// no claim, so nothing reads the scan while its driver scan is closed.
uint32_t FreeScan(uint64_t handle) {
  _tagODSSCAN* scan = nullptr;
  uint32_t status =
      SvcSetResourceNotReady(ODS_SCAN_HANDLE_TYPE, handle, reinterpret_cast<void**>(&scan));
  if (status != 0) {
    // The entry has to go on this path too, or ScanUseWaitForReleases would wait for it forever.
    ScanUseFreed(handle);
    return status == kReleased ? 0 : status;
  }
  // The driver's listing is closed before ScanUseFreed, because a waiting stop may go on to stop
  // the class drivers after that.
  CloseDriverScan(scan);
  if (scan->task) SvcPutPointer(ODS_TASK_HANDLE_TYPE, scan->hTask, &scan->task);
  ScanUseFreed(handle);
  return SvcReleaseResource(ODS_SCAN_HANDLE_TYPE, handle);
}

// A release frees the scan at once, or leaves that to the command that has
// it claimed.
uint32_t ReleaseScan(uint64_t handle) { return ScanUseMarkReleased(handle) ? FreeScan(handle) : 0; }

// Pins the scan for a sender of its owner's session and claims it for one
// command.
uint32_t ClaimScan(uint64_t connection, uint64_t handle, _tagODSSCAN** scan, ScanClaim* claim) {
  uint32_t status = PinScan(connection, handle, scan);
  if (status != 0) return status;
  status = ScanUseClaim(handle, claim);
  // A refused claim must not leave the pin behind.
  if (status != 0) SvcPutPointer(ODS_SCAN_HANDLE_TYPE, handle, scan);
  return status;
}

// Ends the command's claim and pin; a release that came meanwhile frees the
// scan now.
void UnclaimScan(const ScanClaim& claim, _tagODSSCAN** scan) {
  // The claim ends first and tells whether to free, then the pin goes back, since FreeScan must
  // run without either. No other command can slip in between, as a scan marked released cannot be
  // claimed.
  const bool release = ScanUseRelease(claim);
  SvcPutPointer(ODS_SCAN_HANDLE_TYPE, claim.handle, scan);
  if (release) FreeScan(claim.handle);
}

uint32_t Start(uint64_t connection, _tagSYSCMD_HDR* packet, uint32_t length) {
  if (length < ODS_SCAN_LENGTH + sizeof(_tagDTBPATH_HDR)) return 36;
  const uint64_t handle = Qword(packet, 60);
  const uint8_t* path = reinterpret_cast<const uint8_t*>(packet) + ODS_SCAN_LENGTH;
  uint32_t available = length - ODS_SCAN_LENGTH;
  // Capped at the size of the record's path field, so that a path is checked against the room it
  // will be copied into and not just against the packet.
  if (available > ODS_SCAN_PATH_SIZE) available = ODS_SCAN_PATH_SIZE;
  if (PrvEntCheckPath(path, available) != 0) return 36;
  _tagODSSCAN* scan = nullptr;
  ScanClaim claim;
  uint32_t status = ClaimScan(connection, handle, &scan, &claim);
  if (status != 0) return status;
  // A scan can be started again. The old listing must be closed before the record is cleared, or
  // its instance pin would be lost; the task handle and pointer are carried over because that pin
  // is still held.
  CloseDriverScan(scan);
  const uint64_t taskHandle = scan->hTask;
  _tagODSTSK* task = scan->task;
  memset(scan, 0, sizeof(*scan));
  scan->hTask = taskHandle;
  scan->task = task;
  memcpy(scan->scanPath, path, EntGetPathLength(reinterpret_cast<const _tagDTBPATH_HDR*>(path)));
  scan->scanOptions = reinterpret_cast<_tagSVC_ODS_SCAN*>(packet)->request.flags;
  status = ReadLoop(connection, claim, scan, &packet);
  UnclaimScan(claim, &scan);
  return status;
}

uint32_t Next(uint64_t connection, _tagSYSCMD_HDR* packet, uint32_t length) {
  if (length < kHandleEnd) return 36;
  const uint64_t handle = Qword(packet, 60);
  _tagODSSCAN* scan = nullptr;
  ScanClaim claim;
  uint32_t status = ClaimScan(connection, handle, &scan, &claim);
  if (status != 0) return status;
  // Neither path nor position is reset, so the entry held over from the last reply is the first
  // one sent.
  status = ReadLoop(connection, claim, scan, &packet);
  UnclaimScan(claim, &scan);
  return status;
}

// Ends the listing but keeps the handle, which can be started again. If a release came meanwhile,
// UnclaimScan frees the scan.
uint32_t Close(uint64_t connection, uint64_t handle) {
  _tagODSSCAN* scan = nullptr;
  ScanClaim claim;
  uint32_t status = ClaimScan(connection, handle, &scan, &claim);
  if (status != 0) return status;
  CloseDriverScan(scan);
  UnclaimScan(claim, &scan);
  return 0;
}

uint32_t ReleaseOne(uint32_t, uint64_t handle) {
  ReleaseScan(handle);
  return 0;
}

}  // namespace

uint32_t PrvScanCommand(_tagSYSINS*, uint64_t connection, uint32_t length, _tagSYSCMD_HDR* packet) {
  // The sub-request may be read only once the packet is known to reach byte 52.
  if (length < kSubRequestEnd) return 36;
  const uint32_t subRequest = reinterpret_cast<_tagSVC_ODS_SCAN*>(packet)->request.subRequest;
  if (subRequest == ODS_SCAN_ALLOCATE) return Allocate(connection, packet, length);
  if (subRequest == ODS_SCAN_FIRST) return Start(connection, packet, length);
  if (subRequest == ODS_SCAN_NEXT) return Next(connection, packet, length);
  if (subRequest != ODS_SCAN_END && subRequest != ODS_SCAN_RELEASE) return 3;
  if (length < kHandleEnd) return 36;
  const uint64_t handle = Qword(packet, 60);
  if (subRequest == ODS_SCAN_END) {
    const uint32_t status = Close(connection, handle);
    if (status == 0) Reply(packet, handle, 0, 0);
    return status;
  }
  _tagODSSCAN* scan = nullptr;
  // The pin serves only to check the sender and goes back before the release, which may free the
  // scan at once. No claim is taken, so a release gets through while another command is reading.
  uint32_t status = PinScan(connection, handle, &scan);
  if (status != 0) return status;
  SvcPutPointer(ODS_SCAN_HANDLE_TYPE, handle, &scan);
  status = ReleaseScan(handle);
  Reply(packet, 0, 0, 0);
  return status;
}

void PrvReleaseAllScans(uint64_t connection) {
  SvcEnumResourcesEx(ODS_SCAN_HANDLE_TYPE, connection ? uint32_t(HANDLE_TYPE_CONNECTION) : 0u,
                     connection, ReleaseOne);
}

void PrvWaitForScanReleases() { ScanUseWaitForReleases(); }
