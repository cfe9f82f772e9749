// Requests: the connection an operation serves and its pinned server view.
#pragma once

#include "dtb/service/views.h"

// Pins the view (0: the global view) into the request; the pin's failure
// is returned and the request holds no view.
DTBAPI uint32_t DtbClsGetRequest(uint64_t connection, uint64_t view, _tagDTBREQUEST* request);
// Unpins a pinned view. 0.
DTBAPI uint32_t DtbClsPutRequest(_tagDTBREQUEST* request);
