/*
 * Opens named profiles as bare PROFILE handles without using the index, file name or override
 * text, and finds no keys in them. A handle is allocated first and made ready second, and the
 * caller closes it with SvcCloseProfile. Both searches return SVC_NOT_FOUND at once.
 */
#include "sup/profile_enum_least.h"

#include "sup/handle_table.h"
#include "sup/status.h"

uint32_t SvcOpenProfile(uint32_t index, const char* fileName, const char* overrideText,
                        uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  // Laid out as the least system profile's record, marked not system.
  void* data = nullptr;
  uint32_t status = SvcAllocateResource(HANDLE_TYPE_PROFILE, sizeof(uint32_t),
                                        "Sup++: Profile Resource", handle, &data);
  if (status != SVC_OK) return status;
  status = SvcSetResourceReady(HANDLE_TYPE_PROFILE, *handle);
  if (status != SVC_OK) {
    // Undoes the allocation, so a failed open leaves the caller nothing to close.
    SvcReleaseResource(HANDLE_TYPE_PROFILE, *handle);
    *handle = 0;
  }
  return status;
}

uint32_t SvcFindFirstProfileKeyInSection(uint64_t handle, const char* section, uint32_t keySize,
                                         char* key, uint32_t valueSize, char* value,
                                         uint32_t* lineId) {
  if (lineId) *lineId = 0xFFFFFFFF;
  return SVC_NOT_FOUND;
}

uint32_t SvcFindNextProfileKeyInSection(uint64_t handle, uint32_t keySize, char* key,
                                        uint32_t valueSize, char* value, uint32_t* lineId) {
  return SVC_NOT_FOUND;
}
