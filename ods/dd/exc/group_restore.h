// The restore of a storage group (class 1603): the open reads the finalize
// flag and the data format, the standard object write reads the stream and
// drives the ESE restore client through it (LclEseRestoreWork), or writes
// the files into the group's alternate folder (a move restore).
#pragma once

#include <cstdint>
#include <string>

#include "ods/dd/exc/ex2_instance.h"
#include "ods/dd/exc/stream_format.h"
#include "ods/service/class_driver.h"

enum : uint32_t {
  EX2_NO_FINALIZE = 0x1000000,  // open flag: leave the ESE restore open
  EX2_TAG_DATA_FORMAT = 48,
  EX2_METHOD_RESTORE = 255,
};

// One restore of one object, on its service thread.
struct Ex2RestoreWork {
  _tagODSOBJECT* object = nullptr;
  Ex2StreamSource* source = nullptr;
  uint32_t classId = EX2_CLASS_STORAGE_GROUP;
  std::string groupName;  // the last component of the object's path
  char16_t serverName[EX2_NAME_CHARS] = {};
  std::string restoreDirectory;  // ends in "\"
  uint32_t moveRestore = 0;
  uint32_t finalize = 1;
  uint32_t dataFormatVersion = 0;
  uint32_t databaseInUse = 0;
};

// Open for restore: 36 for a group name that is not one plain name, 3203
// for a data format other than 0 and 1.
uint32_t Ex2OpenGroupRestore(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object);
// The standard object write of a storage group.
uint32_t Ex2WriteGroup(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object);
// work's object, source, group name, finalize and data format set.
Ex2Result LclEseRestoreWork(_tagEX2_INSTANCE* instance, Ex2RestoreWork* work);
// Whether a tape build restores on an installed one.
bool Ex2ServicePacksCompatible(uint32_t tape, uint32_t installed);
const char* Ex2ServicePackText(uint32_t build);
// The tape's build against the installed one, traced; (2, 3203) when the
// restore may not go on.
Ex2Result Ex2CheckServicePack(const _tagEX2_COUNT_HDR& count);
