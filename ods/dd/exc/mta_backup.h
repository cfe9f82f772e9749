// The backup of the MTA data (class 1606), the standard object read: the
// count header, the MTA header with both folders and their path lists, then
// one entry per listed path (file header, UTF-16 name, content).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ods/dd/exc/ex2_instance.h"
#include "ods/service/class_driver.h"

enum : uint32_t { EX2_MTA_LIST_CHARS = 8192 };

// Takes the stream's bytes in order.
using Ex2StreamSink = std::function<Ex2Result(const void* bytes, uint32_t length)>;

// Every entry below directory (ending in "\"), as a path relative to it, in
// listing order, a folder's own entries right after it; a link to a folder
// is listed, not walked. (2, 3269) when the list would pass 8192
// characters (NULs and the ending one included).
Ex2Result Ex2MtaList(const std::string& directory, std::vector<std::u16string>* list);
// The whole stream of the machine's MTA folders into sink.
Ex2Result LclMtaBackupWork(uint32_t classId, const Ex2StreamSink& sink);
// The standard object read of the MTA data.
uint32_t Ex2ReadMta(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object);
