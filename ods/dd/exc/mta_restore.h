// The restore of the MTA data (class 1606), the standard object write: the
// headers, the service-pack check, both folders, then the entries in the
// order of the header's lists. Nothing from the stream lands outside the
// machine's two MTA folders: a header that names other folders, or a list
// path that is not a plain relative path, is refused before anything is
// made.
#pragma once

#include <cstdint>

#include "ods/dd/exc/ex2_instance.h"
#include "ods/dd/exc/stream_format.h"
#include "ods/service/class_driver.h"

// The whole stream from source into the machine's MTA folders.
Ex2Result LclMtaRestoreWork(Ex2StreamSource* source);
// Whether a list path stays below its folder: not empty, no leading "\",
// no drive, ":" or "/", and no empty, "." or ".." component.
bool Ex2MtaRelativePath(const std::string& path);
// The standard object write of the MTA data.
uint32_t Ex2WriteMta(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object);
