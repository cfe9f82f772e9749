// The 74-slot command table of service 0x32020202.
#pragma once

#include "sup/service/service_registry.h"

const SYSSVC_HANDLER* PrvDtbCommandTable();
