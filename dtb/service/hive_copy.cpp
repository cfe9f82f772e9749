/*
 * Copies the hive files of one object to another, picking a byte copy or a record copy for each
 * hive by which kind of file the source has. Both kinds open source and target through the DtbCls
 * hive calls, so the target's own map gains a hive's bit before the file is made. Handles opened
 * along the way are closed on success and on failure. Hives copied before a failure stay in the
 * target, for the caller to deal with.
 */
#include "dtb/service/hive_copy.h"

#include <vector>

#include "dtb/service/copy_object.h"
#include "dtb/service/hives.h"
#include "dtb/service/redirection.h"
#include "sup/core/memory.h"
#include "sup/file/file_api.h"
#include "sup/file/record_file.h"
#include "sup/thread/thread.h"

namespace {

enum : uint32_t {
  kSourceMode = FILE_MODE_READ,
  kTargetMode = 0x86F,  // read and write, shared, created
  kRecordTargetMode = FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_OPEN_ALWAYS,
  kAnyRecordSize = 8,  // an existing record file keeps its own
  kDamaged = 22,       // the record layer's code for a file it cannot trust
};

// Reads and writes at the same offset until a read delivers nothing. A hive of 614400 bytes takes
// reads of 524288 and 90112 bytes, then one of 0 that ends the loop.
uint32_t CopyPlainHive(_tagDTBREQUEST* request, const _tagGuid* sourceId, const _tagGuid* targetId,
                       uint32_t hive) {
  void* buffer = nullptr;
  uint32_t status = SvcAllocateMemory(DTB_COPY_BUFFER_SIZE, 0, "Dtb: Copy buffer", &buffer);
  if (status != 0) return status;
  uint64_t source = 0, target = 0;
  status = DtbClsOpenHive(request, sourceId, hive, kSourceMode, &source);
  if (status == 0) status = DtbClsOpenHive(request, targetId, hive, kTargetMode, &target);
  for (uint32_t offset = 0; status == 0;) {
    uint32_t length = DTB_COPY_BUFFER_SIZE;
    if ((status = DtbClsReadHiveEx(request, source, offset, &length, buffer)) != 0 || length == 0)
      break;
    uint32_t written = length;
    if ((status = DtbClsWriteHive(request, target, offset, &written, buffer)) != 0) break;
    // The copy holds the catalog lock.
    SvcDispatch();
    offset += length;
  }
  // A handle is still 0 if its open failed or was never tried, so only opened hives are closed.
  if (target != 0) DtbClsCloseHive(request, target);
  if (source != 0) DtbClsCloseHive(request, source);
  SvcReleaseMemory(buffer);
  return status;
}

// Records 0 to active + free - 1 are the ones ever handed out; the target
// hands out the same numbers, then releases the source's free ones in
// reverse order of its list, so that both lists run alike.
uint32_t CopyRecords(uint64_t source, uint64_t target) {
  _tagSYSRECHDR header;
  uint32_t status = SvcGetRecordFileHeader(source, &header);
  if (status != 0) return status;
  std::vector<uint8_t> record(header.recordSize);
  // Widened to 64 bits before adding, so that two large counts cannot wrap to a short list.
  std::vector<bool> released(uint64_t{header.activeCount} + header.freeCount, false);
  std::vector<uint32_t> freeList;
  // A link past the last record, or back to one already seen, ends the walk, so a damaged list can
  // neither loop nor index outside the vector.
  for (uint32_t at = header.freeHead;
       at != SYSREC_NO_RECORD && at < released.size() && !released[at];) {
    released[at] = true;
    freeList.push_back(at);
    if ((status = SvcReadRecord(source, at, record.data())) != 0) return status;
    // The second 32-bit word of a free record links to the next free one.
    at = reinterpret_cast<const uint32_t*>(record.data())[1];
  }
  uint64_t sinceDispatch = 0;
  for (uint32_t number = 0; number < released.size(); ++number) {
    uint32_t allocated = 0;
    if ((status = SvcAllocateRecord(target, &allocated)) != 0) return status;
    // A target that already held records hands out other numbers, and references by record number
    // would no longer fit.
    if (allocated != number) return kDamaged;
    if (!released[number] && ((status = SvcReadRecord(source, number, record.data())) != 0 ||
                              (status = SvcWriteRecord(target, number, record.data())) != 0))
      return status;
    // Counts bytes rather than records, free ones included: with 4096-byte records other work runs
    // after every 128.
    if ((sinceDispatch += record.size()) >= DTB_COPY_BUFFER_SIZE) {
      SvcDispatch();
      sinceDispatch = 0;
    }
  }
  for (auto it = freeList.rbegin(); it != freeList.rend(); ++it)
    if ((status = SvcReleaseRecord(target, *it)) != 0) return status;
  // The description and version; the counts stay the target's own.
  if ((status = SvcPutRecordFileHeader(target, &header)) != 0) return status;
  return SvcFlushRecordCache(target);
}

uint32_t CopyRecordHive(_tagDTBREQUEST* request, const _tagGuid* sourceId, const _tagGuid* targetId,
                        uint32_t hive) {
  uint64_t source = 0, target = 0;
  uint32_t status = DtbClsOpenRecordHive(request, sourceId, hive, kSourceMode,
                                         DTB_RECORD_HIVE_CACHE_KIB, kAnyRecordSize, &source);
  _tagSYSRECHDR header;
  // The source's header comes first because the target must be created with the same record size.
  if (status == 0) status = SvcGetRecordFileHeader(source, &header);
  if (status == 0)
    status = DtbClsOpenRecordHive(request, targetId, hive, kRecordTargetMode,
                                  DTB_RECORD_HIVE_CACHE_KIB, header.recordSize, &target);
  if (status == 0) status = CopyRecords(source, target);
  if (target != 0) {
    // A failed close of the target counts as a failed copy, but never hides an earlier error. The
    // source was only read, so its close is not checked.
    const uint32_t closed = DtbClsCloseRecordHive(request, target);
    if (status == 0) status = closed;
  }
  if (source != 0) DtbClsCloseRecordHive(request, source);
  return status;
}

}  // namespace

uint32_t PrvCopyHives(_tagDTBREQUEST* request, const _tagGuid* sourceId, const _tagGuid* targetId,
                      const uint8_t* map) {
  for (uint32_t hive = 0; hive < DTB_COPIED_HIVES; ++hive) {
    if (!(map[hive / 8] & (1u << (hive % 8)))) continue;
    // The map does not tell the two kinds apart, so the files decide. A bit with neither file goes
    // to CopyPlainHive.
    const uint32_t status = PrvIsRecordHive(sourceId, hive)
                                ? CopyRecordHive(request, sourceId, targetId, hive)
                                : CopyPlainHive(request, sourceId, targetId, hive);
    if (status != 0) return status;
  }
  return 0;
}
