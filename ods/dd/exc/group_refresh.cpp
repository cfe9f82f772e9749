/*
 * Fetches the storage groups from ESE and rebuilds the configuration list from their names. A
 * refresh copies the server name under the list lock, calls ESE without the lock and takes it
 * again to change the instance. What ESE returned travels in an Ex2GroupList: one form stores the
 * list in the instance and ends the context at once, the other leaves both to its caller.
 */
#include "ods/dd/exc/group_refresh.h"

#include <cstring>
#include <string>
#include <vector>

#include "ods/dd/exc/configuration.h"
#include "ods/dd/exc/ese_calls.h"
#include "ods/dd/exc/instance_lock.h"
#include "ods/dd/exc/result_mapping.h"
#include "ods/dd/exc/server_name.h"
#include "platform/utf16_text.h"
#include "sup/text/path_string.h"
#include "sup/trace/trace.h"

namespace {

// The folder of each group's first database file goes to this agent.
void AddExclusions(_tagEX2_INSTANCE* instance, const Ex2GroupList& list) {
  for (uint32_t i = 0; i < list.count; ++i) {
    const platform::ESE_INSTANCE_INFO& group = list.info[i];
    // A group without databases, or whose first database lists no file, has no folder to leave
    // out.
    if (group.databaseCount == 0 || !group.databases[0].streams) continue;
    const std::string first = Ex2Narrow(group.databases[0].streams);
    char folder[4096] = {};
    SvcParsePath(first.c_str(), sizeof(folder), folder);
    if (!folder[0]) continue;
    OdsClsAddFileSystemExclude(folder, instance->header.handle);
  }
}

}  // namespace

uint32_t Ex2RefreshGroupsKeeping(_tagEX2_INSTANCE* instance, bool exclusions, Ex2GroupList* list) {
  *list = Ex2GroupList{};
  if (uint32_t status = Ex2DetermineServerName(instance)) return status;
  char16_t server[EX2_NAME_CHARS] = {};
  {
    std::lock_guard<std::mutex> held(Ex2ListLock());
    memcpy(server, instance->serverName, sizeof(server));
  }
  // On failure the list is emptied again, so a caller finds nothing to free or to end.
  if (Ex2Prepare(server, &list->count, &list->info, &list->context) != 0) {
    Msg(CRITICAL, "EX2: Unable to retrieve list of Exchange databases");
    *list = Ex2GroupList{};
    return 2;
  }
  if (exclusions) AddExclusions(instance, *list);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < list->count; ++i) names.push_back(Ex2Narrow(list->info[i].groupName));
  std::lock_guard<std::mutex> held(Ex2ListLock());
  return Ex2RebuildGroupConfigList(instance, names);
}

uint32_t Ex2RefreshGroups(_tagEX2_INSTANCE* instance, bool exclusions) {
  Ex2GroupList list;
  const uint32_t status = Ex2RefreshGroupsKeeping(instance, exclusions, &list);
  // Nobody keeps this context: it ends here, not at the next refresh.
  if (list.context) {
    const uint32_t result = Ex2End(list.context);
    if (result) Ex2DescribeEseError(result);
  }
  // Without a new list the instance keeps its old one. If only the configuration rebuild failed,
  // the new list is still stored and the failure returned.
  if (!list.info) return status;
  std::lock_guard<std::mutex> held(Ex2ListLock());
  // The old list is freed with the count it came with, before both fields are overwritten.
  if (instance->instanceInfo)
    Ex2Ese().freeInstanceInfo(instance->instanceCount, instance->instanceInfo);
  instance->instanceInfo = list.info;
  instance->instanceCount = list.count;
  return status;
}

void Ex2ReleaseGroupList(Ex2GroupList* list) {
  if (list->info) Ex2Ese().freeInstanceInfo(list->count, list->info);
  if (list->context) {
    const uint32_t result = Ex2End(list->context);
    if (result) Ex2DescribeEseError(result);
  }
  *list = Ex2GroupList{};
}

void Ex2FreeInstanceGroups(_tagEX2_INSTANCE* instance) {
  std::lock_guard<std::mutex> held(Ex2ListLock());
  if (instance->instanceInfo)
    Ex2Ese().freeInstanceInfo(instance->instanceCount, instance->instanceInfo);
  // Clearing the fields makes a second call harmless and lets a later refresh start from nothing.
  instance->instanceInfo = nullptr;
  instance->instanceCount = 0;
}
