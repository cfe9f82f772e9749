/*
 * Both closers pass their handle type and matching file closer to one helper, which looks the hive
 * up, closes the file it has open and then releases the handle.
 */
#include "dtb/service/hives_least.h"

#include "dtb/service/views.h"
#include "sup/core/handle_table.h"
#include "sup/file/file_api.h"
#include "sup/file/record_file.h"

namespace {

uint32_t Close(uint32_t type, uint64_t hive, uint32_t (*close)(uint64_t)) {
  void* data = nullptr;
  uint32_t status = DtbClsSetResourceNotReadyWithDispatch(type, hive, &data);
  if (status != 0) return status;
  const _tagDTBHIVE* record = static_cast<const _tagDTBHIVE*>(data);
  // The closer's result is not kept, so the handle is released whatever it was.
  if (record && record->file) close(record->file);
  return SvcReleaseResource(type, hive);
}

}  // namespace

uint32_t DtbClsCloseHive(uint64_t hive) { return Close(DTB_HIVE_HANDLE_TYPE, hive, SvcCloseFile); }

uint32_t DtbClsCloseRecordHive(uint64_t hive) {
  return Close(DTB_RECORD_HIVE_HANDLE_TYPE, hive, SvcCloseRecordFile);
}
