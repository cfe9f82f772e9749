// The frame of every view call: pin the view, prepare it, run one command
// exchange on the context's connection, unpin.
#pragma once

#include "dtb/client/command.h"
#include "dtb/client/view.h"
#include "sup/core/handle_table.h"

// body(_tagENTVIEW*, DtbCommand&) allocates, fills, submits and reads; the
// command is released before the view is unpinned.
template <typename Body>
uint32_t PrvEntViewCall(uint64_t view, Body body) {
  _tagENTVIEW* record = nullptr;
  uint32_t status = SvcGetPointer(DTB_HANDLE_VIEW, view, &record);
  if (status != 0) return status;
  status = PrvEntPrepareView(record);
  if (status == 0) {
    DtbCommand command(record->contextRecord->connection);
    status = body(record, command);
  }
  SvcPutPointer(DTB_HANDLE_VIEW, view, &record);
  return status;
}

// The Ex forms over id arrays: call(id) for each id in order, the first
// failure returned at once.
template <typename Call>
uint32_t PrvEntForEachId(uint32_t count, const _tagGuid* ids, Call call) {
  if (count != 0 && !ids) return 36;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t status = call(&ids[i]);
    if (status != 0) return status;
  }
  return 0;
}
