// The TQ::YUtil namespace in one include: paths, display texts, text and
// time conversions, function-layer wrappers, address and connect texts,
// process functions, GUID texts, number conversions and the DES block.
#pragma once

#include "sup++/codec/d3des_encrypt.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_address.h"
#include "sup++/util/util_display.h"
#include "sup++/util/util_guid.h"
#include "sup++/util/util_message_mask.h"
#include "sup++/util/util_node.h"
#include "sup++/util/util_process.h"
#include "sup++/util/util_text.h"
#include "sup++/util/util_time.h"
#include "sup++/util/util_wrappers.h"
