// Object hives: up to 4096 numbered files of an object beside the catalog
// files, plain (read and written by offset) or record files. The object's
// hive map (property 0xA001010B, one bit per number) records which exist,
// so that copying and deleting the object finds them. An open hive belongs
// to the request's connection. REQUIRES: the catalog lock.
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

enum : uint32_t {
  DTB_HIVE_HANDLE_TYPE = 0x30001,         // a file handle
  DTB_RECORD_HIVE_HANDLE_TYPE = 0x30002,  // a record-file handle
  DTB_HIVE_MAP_PROPERTY = 0xA001010B,
  DTB_HIVE_MAP_SIZE = 512,
  DTB_HIVE_LAST = 4095,
  DTB_HIVE_APPEND = 0xFFFFFFFF,
  DTB_HIVE_READ_MAX = 16380,
};

DTBAPI uint32_t DtbClsGetHiveFileName(const _tagGuid* objectId, uint32_t hive, uint32_t size,
                                      char* name);
// 36 above hive 4095. The map's bit is committed before the file is made;
// a failed open clears the bit it set.
DTBAPI uint32_t DtbClsOpenHive(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t hive,
                               uint32_t mode, uint64_t* handle);
DTBAPI uint32_t DtbClsOpenRecordHive(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                     uint32_t hive, uint32_t mode, uint32_t cacheKiB,
                                     uint32_t recordSize, uint64_t* handle);
DTBAPI uint32_t DtbClsCloseHive(_tagDTBREQUEST* request, uint64_t handle);
DTBAPI uint32_t DtbClsCloseRecordHive(_tagDTBREQUEST* request, uint64_t handle);
DTBAPI uint32_t DtbClsReadHiveEx(_tagDTBREQUEST* request, uint64_t handle, uint32_t offset,
                                 uint32_t* length, void* buffer);
DTBAPI uint32_t DtbClsReadHive(_tagDTBREQUEST* request, uint64_t handle, uint32_t offset,
                               uint32_t length, void* buffer);
// Offset 0xFFFFFFFF appends.
DTBAPI uint32_t DtbClsWriteHive(_tagDTBREQUEST* request, uint64_t handle, uint32_t offset,
                                uint32_t* length, const void* data);
DTBAPI uint32_t DtbClsGetHiveSize(_tagDTBREQUEST* request, uint64_t handle, uint32_t* size);
// Deletes the plain hive file, then its bit; the map goes with its last
// bit, deleted as a property (DtbClsDeleteProperty). No map: 0. A failed
// delete keeps the bit and is returned.
DTBAPI uint32_t DtbClsRemoveHive(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t hive);
// Deletes both files of every hive the map names, 0 to 4095, a record
// hive's log and pieces included; no map: 0. The first failure ends it
// (traced) and is returned; the map is not changed.
uint32_t PrvDeleteHiveFiles(_tagDTBREQUEST* request, const _tagGuid* objectId);
// Deletes one plain hive file.
uint32_t PrvDeleteHiveFile(const _tagGuid* objectId, uint32_t hive);
// Whether either file of the hive exists.
bool PrvHiveFileExists(const _tagGuid* objectId, uint32_t hive);
// Whether the hive is a record hive: its first piece exists and no plain
// file of that number.
bool PrvIsRecordHive(const _tagGuid* objectId, uint32_t hive);
// The check's pass: clears each map bit whose hive has neither file, and
// deletes a map left empty. REQUIRES: the files open.
uint32_t PrvCheckHiveMaps(uint32_t* repairs);
