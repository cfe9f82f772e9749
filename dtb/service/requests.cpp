/*
 * Ties a connection to a pinned view for the length of an operation. The put clears the record, so
 * a second put unpins nothing.
 */
#include "dtb/service/requests.h"

uint32_t DtbClsGetRequest(uint64_t connection, uint64_t view, _tagDTBREQUEST* request) {
  request->connection = connection;
  request->view = view;
  request->record = nullptr;
  return DtbClsGetView(connection, view, &request->record);
}

uint32_t DtbClsPutRequest(_tagDTBREQUEST* request) {
  if (request->record) DtbClsPutView(request->connection, request->view, &request->record);
  request->record = nullptr;
  return 0;
}
