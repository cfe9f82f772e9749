// View filters: the defaults of each view type and the filter command.
#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/client/view_frame.h"
#include "sup/core/status.h"

// The filter is zeroed first, so a field not set below is 0; a view type without its own case
// keeps number 0 and the plain default flags instead of being refused. filter must not be null,
// because it is written without a check.
uint32_t EntSetDefaultFilter(uint32_t viewType, _tagDTBFILTER* filter) {
  memset(filter, 0, sizeof(*filter));
  filter->viewType = viewType;
  EntGetFixedObjectId(DTB_FIXED_ROOT, &filter->rootId);
  switch (viewType) {
    case DTB_VIEW_OPENED_OBJECT:
      filter->flags = DTB_FILTER_DEFAULT | DTB_FILTER_CLASSES;
      filter->number = 1536;
      break;
    case DTB_VIEW_OVERLAY:
      filter->flags = DTB_FILTER_DEFAULT | DTB_FILTER_OVERLAY | DTB_FILTER_CLASSES;
      filter->number = 512;
      break;
    default:
      filter->flags = DTB_FILTER_DEFAULT;
      break;
  }
  return 0;
}

// Serves both directions. The caller's filter goes into the request only for DTB_FILTER_SET, but
// the reply's filter is copied back after either subrequest, so *filter is output on a set too. On
// failure *filter is left as it was.
uint32_t PrvEntFilterCommand(uint64_t connection, uint64_t serverView, uint32_t subRequest,
                             _tagDTBFILTER* filter) {
  DtbCommand command(connection);
  uint32_t status = command.Allocate(DTBCMD_FILTER, sizeof(_tagDTBCMD_FILTER));
  if (status != 0) return status;
  auto* request = command.As<_tagDTBCMD_FILTER>();
  request->subRequest = subRequest;
  request->view = serverView;
  if (subRequest == DTB_FILTER_SET) request->filter = *filter;
  status = command.Submit();
  if (status == 0) *filter = command.As<_tagDTBCMD_FILTER>()->filter;
  return status;
}

uint32_t PrvEntFetchViewFilter(_tagENTVIEW* view) {
  return PrvEntFilterCommand(view->contextRecord->connection, view->serverView, DTB_FILTER_GET,
                             &view->filter);
}

uint32_t PrvEntPushViewFilter(_tagENTVIEW* view) {
  return PrvEntFilterCommand(view->contextRecord->connection, view->serverView, DTB_FILTER_SET,
                             &view->filter);
}

uint32_t EntGetViewFilter(uint64_t view, _tagDTBFILTER* filter) {
  if (!filter) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [filter](_tagENTVIEW* record, DtbCommand&) {
    return PrvEntFilterCommand(record->contextRecord->connection, record->serverView,
                               DTB_FILTER_GET, filter);
  });
}

uint32_t EntSetViewFilter(uint64_t view, _tagDTBFILTER* filter) {
  if (!filter) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [filter](_tagENTVIEW* record, DtbCommand&) {
    uint32_t status = PrvEntFilterCommand(record->contextRecord->connection, record->serverView,
                                          DTB_FILTER_SET, filter);
    // By now *filter holds the server's reply, so the record keeps what the server answered, not
    // what was asked. A failed set leaves the record's copy alone.
    if (status == 0) record->filter = *filter;
    return status;
  });
}

namespace {

// A set sends the whole filter, so the current one is fetched first and one bit changed.
// DTB_FILTER_DEFAULT | DTB_FILTER_CLASSES becomes the same two plus DTB_FILTER_BROWSE, and number
// and rootId go back as they came.
uint32_t ChangeBrowseMode(uint64_t view, bool browse) {
  _tagDTBFILTER filter;
  uint32_t status = EntGetViewFilter(view, &filter);
  if (status != 0) return status;
  if (browse)
    filter.flags |= DTB_FILTER_BROWSE;
  else
    filter.flags &= ~DTB_FILTER_BROWSE;
  return EntSetViewFilter(view, &filter);
}

}  // namespace

uint32_t EntSetFilterViewBrowseMode(uint64_t view) { return ChangeBrowseMode(view, true); }

uint32_t EntClearFilterViewBrowseMode(uint64_t view) { return ChangeBrowseMode(view, false); }
