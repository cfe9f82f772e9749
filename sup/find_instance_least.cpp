/*
 * Walks the instance handles in table order and returns the first whose record meets all the given
 * criteria. Each record is held only while it is compared: SvcGetPointer and SvcPutPointer bracket
 * the tests, and the result is acted on afterwards.
 */
#include "sup/find_instance_least.h"

#include <strings.h>

#include "sup/handle_table.h"
#include "sup/instance.h"
#include "sup/module_record.h"
#include "sup/object_id.h"
#include "sup/status.h"

namespace {

constexpr uint32_t kAny = 0xFFFFFFFFu;

// A null wanted text matches anything, but a record without text fails once a text is wanted.
bool TextMatches(const char* wanted, const char* have) {
  return !wanted || (have && strcasecmp(wanted, have) == 0);
}

bool GuidMatches(const _tagGuid* wanted, const _tagGuid& have) {
  return !wanted || SvcCompareGuid(wanted, &have) == 0;
}

}  // namespace

uint32_t SvcFindInstanceEx(const char* name, const char* moduleName, const char* displayText,
                           const _tagGuid* catalogObjectId, const _tagGuid* instanceGuid,
                           uint32_t stateMask, uint32_t type, uint32_t probeOpcode,
                           _tagVariant* probeArguments, uint64_t parent, uint64_t* handle) {
  // These refusals come before the first write, so *handle keeps its old value.
  if (!handle || probeOpcode != kAny) return SVC_BAD_ARGUMENT;
  *handle = 0;
  uint64_t next = 0;
  while (SvcGetNextResource(HANDLE_TYPE_INSTANCE, &next) == SVC_OK) {
    _tagSYSINS* record = nullptr;
    // A handle whose record cannot be fetched is skipped and does not end the search.
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, next, &record) != SVC_OK) continue;
    const _tagSYSMOD* module = static_cast<const _tagSYSMOD*>(record->moduleDescriptor);
    // A state mask of 0 matches no instance, since no bit can be shared.
    const bool match = TextMatches(name, record->name) &&
                       (!moduleName || (module && TextMatches(moduleName, module->name))) &&
                       TextMatches(displayText, record->displayText) &&
                       GuidMatches(catalogObjectId, record->catalogObjectId) &&
                       GuidMatches(instanceGuid, record->guid) &&
                       (stateMask == kAny || (record->state & stateMask) != 0) &&
                       (type == kAny || record->type == type) &&
                       (parent == 0 || record->parent == parent);
    // Must run for matches and mismatches alike, before the return.
    SvcPutPointer(HANDLE_TYPE_INSTANCE, next, &record);
    if (match) {
      *handle = next;
      return SVC_OK;
    }
  }
  return SVC_NOT_FOUND;
}
