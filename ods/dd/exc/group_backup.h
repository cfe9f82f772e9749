// The backup of a storage group (class 1603): the open decides the backup
// type, the standard object read sends the attributes and drives ESE
// through the group (LclEseBackupWork).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ods/dd/exc/backup_writer.h"
#include "ods/dd/exc/ex2_instance.h"
#include "ods/service/class_driver.h"

enum : uint32_t { EX2_LEVEL_FULL = 15000, EX2_LEVEL_LOGS = 15001 };

// Open for backup: 64 for a group without a configuration record.
uint32_t Ex2OpenGroupBackup(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object);
// The backup type and level by the open options and the two modes (0: the
// request runs as a full backup), kept in the object until close.
void Ex2SetBackupType(_tagODSOBJECT* object, uint32_t incremental, uint32_t differential);
// A standard object read: the attributes, the server name, then run; the
// byte total kept for the close, a failure traced with failed (a "%d" form)
// as its code and as the status returned.
uint32_t Ex2ReadObject(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object, const char* started,
                       const char* failed, const std::function<Ex2Result(Ex2BackupWork*)>& run);
// The standard object read of a storage group.
uint32_t Ex2ReadGroup(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object);
Ex2Result LclEseBackupWork(Ex2BackupWork* work, uint32_t classId, uint32_t backupType);
// The storage group's name: the last component of the object's path.
std::string Ex2GroupName(const _tagODSOBJECT* object);
// The object's byte total and backup type, kept in its driver area from
// open to close.
uint64_t Ex2ObjectByteTotal(const _tagODSOBJECT* object);
void Ex2SetObjectByteTotal(_tagODSOBJECT* object, uint64_t total);
