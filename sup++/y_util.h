// The TQ::YUtil namespace in one include: paths, display texts, text and
// time conversions, function-layer wrappers, address and connect texts,
// process functions, GUID texts, number conversions and the DES block.
#pragma once

#include "sup++/d3des_encrypt.h"
#include "sup++/number_string.h"
#include "sup++/path_util.h"
#include "sup++/util_address.h"
#include "sup++/util_display.h"
#include "sup++/util_guid.h"
#include "sup++/util_message_mask.h"
#include "sup++/util_node.h"
#include "sup++/util_process.h"
#include "sup++/util_text.h"
#include "sup++/util_time.h"
#include "sup++/util_wrappers.h"
