/*
 * Keeps an Exchange instance's backup settings: one set for the whole instance and a list with one
 * record per storage group. Ex2Configure reads or changes either, chosen by page, and finds a
 * group by name. Ex2RebuildGroupConfigList fits the list to the current group names and carries
 * over the settings of groups that remain. The list and its count belong to the instance and
 * change together, until Ex2FreeGroupConfigList drops both.
 */
#include "ods/dd/exc/configuration.h"

#include <cstring>

#include "sup/core/memory.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

// The result points into the instance's list, so it does not outlive a rebuild or a free of that
// list.
_tagDTBPRP_CONFIG_EX2_SG* FindGroup(_tagEX2_INSTANCE* instance, const char* name) {
  _tagDTBPRP_CONFIG_EX2_SG* list = instance->groupConfigList;
  for (uint32_t i = 0; i < instance->groupConfigCount; ++i)
    if (Utf8icmp(list[i].name, name) == 0) return &list[i];
  return nullptr;
}

bool Terminated(const char* text, size_t size) { return memchr(text, '\0', size) != nullptr; }

// Copies at most EX2_NAME_CHARS - 1 bytes, so the NUL always has a place.
void CopyName(char* out, const std::string& name) {
  const size_t length = name.size() < EX2_NAME_CHARS - 1 ? name.size() : EX2_NAME_CHARS - 1;
  memcpy(out, name.data(), length);
  out[length] = '\0';
}

}  // namespace

uint32_t Ex2Configure(_tagEX2_INSTANCE* instance, uint32_t operation, uint32_t page,
                      uint32_t recordSize, void* record, const char* objectName) {
  const char* name = objectName ? objectName : "";
  Msg(EXCHANGE, "EX2: Config object name = [%s]", name);
  if (operation == 1)
    Msg(EXCHANGE, "EX2: get config is called");
  else if (operation == 2)
    Msg(EXCHANGE, "EX2: set config is called");
  else
    return 3;
  // Without a name neither page is touched, the instance-wide one included.
  if (!*name) {
    Msg(EXCHANGE, "EX2: Empty object name, do nothing");
    return 0;
  }
  const bool get = operation == 1;
  if (page == EX2_PAGE_AGENT) {
    if (!record || recordSize != sizeof(_tagDTBPRP_CONFIG_EX2)) return 36;
    _tagDTBPRP_CONFIG_EX2 values{};
    if (get) {
      values = {instance->incrementalMode, instance->differentialMode, instance->reservedSetting};
      memcpy(record, &values, sizeof(values));
    } else {
      memcpy(&values, record, sizeof(values));
      instance->incrementalMode = values.incrementalMode;
      instance->differentialMode = values.differentialMode;
      instance->reservedSetting = values.reservedSetting;
    }
    return 0;
  }
  if (page != EX2_PAGE_GROUP) return 0;
  if (!record || recordSize != sizeof(_tagDTBPRP_CONFIG_EX2_SG)) return 36;
  _tagDTBPRP_CONFIG_EX2_SG* group = FindGroup(instance, name);
  // An unknown group is no error: the call returns 0 and leaves the caller's record as it was.
  if (!group) return 0;
  auto* page_record = static_cast<_tagDTBPRP_CONFIG_EX2_SG*>(record);
  if (get) {
    _tagDTBPRP_CONFIG_EX2_SG values = *group;
    // The reply carries the name as the caller spelled it, not as the list holds it.
    CopyName(values.name, name);
    memcpy(page_record, &values, sizeof(values));
    return 0;
  }
  // A path the list could not hold as a text is refused whole.
  if (!Terminated(page_record->alternateRestorePath, EX2_NAME_CHARS)) return 36;
  // The stored name is the key for FindGroup and for the next rebuild, so it is saved around the
  // whole-record copy and a set cannot rename the group.
  char kept[EX2_NAME_CHARS];
  memcpy(kept, group->name, sizeof(kept));
  *group = *page_record;
  memcpy(group->name, kept, sizeof(kept));
  return 0;
}

uint32_t Ex2RebuildGroupConfigList(_tagEX2_INSTANCE* instance,
                                   const std::vector<std::string>& groupNames) {
  const uint32_t count = uint32_t(groupNames.size());
  const uint32_t bytes = count * uint32_t(sizeof(_tagDTBPRP_CONFIG_EX2_SG));
  _tagDTBPRP_CONFIG_EX2_SG* old = instance->groupConfigList;
  const uint32_t oldCount = instance->groupConfigCount;
  void* temp = nullptr;
  // The old records are copied aside because the list is rewritten in place. Going from A, B to B,
  // A, writing B into slot 0 would destroy A before slot 1 needs it.
  if (old && oldCount) {
    if (SvcAllocateMemory(oldCount * uint32_t(sizeof(*old)), 0,
                          "EX2: Exchange Storage Group configuration temp list", &temp))
      return 8;
    memcpy(temp, old, oldCount * sizeof(*old));
  }
  void* list = old;
  // With no groups, 1 byte is requested instead of 0.
  const uint32_t status =
      old ? SvcResizeMemory(bytes ? bytes : 1, 0,
                            "EX2: Resize Exchange Storage Group configuration list", &list)
          : SvcAllocateMemory(bytes ? bytes : 1, 0,
                              "EX2: Exchange Storage Group configuration list", &list);
  // The instance's pointer and count have not been changed yet at this point.
  if (status) {
    SvcReleaseMemory(temp);
    return 8;
  }
  auto* previous = static_cast<const _tagDTBPRP_CONFIG_EX2_SG*>(temp);
  auto* records = static_cast<_tagDTBPRP_CONFIG_EX2_SG*>(list);
  for (uint32_t i = 0; i < count; ++i) {
    _tagDTBPRP_CONFIG_EX2_SG made{};
    // Defaults for a group that had no record before; a match below replaces the whole record.
    made.incrementalMode = 1;
    made.differentialMode = 2;
    for (uint32_t k = 0; k < oldCount; ++k) {
      if (Utf8icmp(previous[k].name, groupNames[i].c_str()) == 0) {
        made = previous[k];
        break;
      }
    }
    CopyName(made.name, groupNames[i]);
    records[i] = made;
  }
  SvcReleaseMemory(temp);
  instance->groupConfigList = records;
  instance->groupConfigCount = count;
  return 0;
}

void Ex2FreeGroupConfigList(_tagEX2_INSTANCE* instance) {
  SvcReleaseMemory(instance->groupConfigList);
  // With a null list and a count of 0, FindGroup finds nothing and a later rebuild allocates anew.
  instance->groupConfigList = nullptr;
  instance->groupConfigCount = 0;
}
