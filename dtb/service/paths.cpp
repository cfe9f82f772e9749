/*
 * Converts between object ids, binary paths and display texts. Going up, DtbClsGetPathExEx follows
 * parent ids from an object, and the other path getters call it or turn its result into text.
 * Going down, mapping and the host search resolve the first component through PrvResolvePathMacro,
 * then look up each further name below the object found before it. Nothing is kept between calls.
 */
#include "dtb/service/paths.h"

#include <cstring>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/client/path.h"
#include "dtb/service/database_machine.h"
#include "dtb/service/find_object.h"
#include "dtb/service/get_object.h"
#include "dtb/service/well_known_objects.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

// Marks the one macro without a fixed object. PrvResolvePathMacro tests for it before it asks for
// a fixed id, so it must differ from the DTB_FIXED_ values in the table.
const uint32_t kMachineMacro = 0xFFFFFFFF;

struct Macro {
  const char* name;
  uint32_t fixed;
};
const Macro kMacros[] = {
    {"%Root%", DTB_FIXED_ROOT_N},
    {"%Home%", DTB_FIXED_HOME},
    {"%Network%", DTB_FIXED_NETWORK},
    {"%Security%", DTB_FIXED_SECURITY},
    {"%LoggedUser%", DTB_FIXED_LOGGED_USER},
    {"%LoggedHome%", DTB_FIXED_LOGGED_HOME},
    {"%Database%", DTB_FIXED_DATABASE},
    {"%databaseMachine%", kMachineMacro},
};

bool Same(const _tagGuid& a, const _tagGuid& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// A parsed path of at most 4096 bytes.
struct ParsedPath {
  alignas(4) uint8_t bytes[DTB_PATH_BUFFER_SIZE];
  _tagDTBPATH_HDR* path() { return reinterpret_cast<_tagDTBPATH_HDR*>(bytes); }
};

uint32_t Parse(const char* text, ParsedPath* parsed) {
  return EntGetPathFromString(text, sizeof(parsed->bytes), parsed->path());
}

_tagGuid Root(_tagDTBREQUEST* request) {
  _tagGuid root = {};
  DtbClsGetFixedObjectId(request, DTB_FIXED_ROOT_N, &root);
  return root;
}

}  // namespace

// The whole name must match, percent signs included. The default lets each caller decide what a
// plain name means: mapping and the host search pass the root, while expansion passes a zero id to
// learn that there was no macro.
uint32_t PrvResolvePathMacro(_tagDTBREQUEST* request, const char* name, const _tagGuid* defaultId,
                             _tagGuid* objectId) {
  for (const Macro& macro : kMacros) {
    if (Utf8icmp(name, macro.name) != 0) continue;
    if (macro.fixed == kMachineMacro) return PrvFindDatabaseMachine(objectId);
    return DtbClsGetFixedObjectId(request, macro.fixed, objectId);
  }
  *objectId = *defaultId;
  return 0;
}

uint32_t DtbClsGetPathExEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                           const _tagGuid* stopId, uint32_t stopClassId, uint32_t options,
                           _tagDTBPATH_HDR* path) {
  // The header is emptied first, so the early return for an invalid id leaves a well-formed empty
  // path. In that case status is still 0.
  path->dataLength = 0;
  path->count = 0;
  _tagGuid id = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &id, options);
  if (status != 0 || EntCheckObjectId(&id) != 0) return status;
  // Collected bottom up, written top down.
  std::vector<_tagDTBCOMP> components;
  uint32_t length = sizeof(_tagDTBPATH_HDR);
  for (;;) {
    _tagDTBOBJECT_WHOLE object;
    if ((status = DtbClsGetObject(request, &id, options, &object.object)) != 0) return status;
    _tagDTBCOMP component = {};
    component.classId = object.object.classId;
    component.nameType = static_cast<uint16_t>(object.object.nameType);
    component.subClassId = static_cast<uint16_t>(object.object.subClassId);
    Utf8ncpy(component.name, object.object.name, sizeof(component.name));
    length += EntGetPathComponentLength(&component);
    // The total includes the path header and is checked during the walk, before anything is
    // appended. A total of 4094 passes; 4095 gives 4095 + 1 >= 4096 and fails.
    if (length + 1 >= DTB_PATH_BUFFER_SIZE) return DTB_STATUS_PATH_TOO_LONG;
    components.push_back(component);
    const _tagGuid& parent = object.object.parentId;
    // The object is already in the list when the walk stops. For a path A, B, C, a stop class
    // equal to A's class gives A, B, C, while stopId equal to A's id stops at B and gives B, C. A
    // parent id that fails the check means the top was reached.
    if (object.object.classId == stopClassId || (stopId && Same(parent, *stopId)) ||
        EntCheckObjectId(&parent) != 0)
      break;
    // This copies the id out before object, which parent refers to, goes out of scope.
    id = parent;
  }
  for (auto it = components.rbegin(); it != components.rend(); ++it)
    if ((status = EntAppendPathComponent(path, &*it, DTB_PATH_BUFFER_SIZE)) != 0) return status;
  return 0;
}

uint32_t DtbClsGetPathEx(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t stopClassId,
                         uint32_t options, _tagDTBPATH_HDR* path) {
  return DtbClsGetPathExEx(request, objectId, nullptr, stopClassId, options, path);
}

uint32_t DtbClsGetPath(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t stopClassId,
                       _tagDTBPATH_HDR* path) {
  return DtbClsGetPathExEx(request, objectId, nullptr, stopClassId, 0, path);
}

uint32_t DtbClsGetDisplayPathEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                uint32_t stopClassId, uint32_t options, uint32_t size, char* text) {
  _tagGuid id = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &id, options);
  ParsedPath built;
  if (status == 0) status = DtbClsGetPathEx(request, &id, stopClassId, options, built.path());
  if (status != 0) return status;
  return EntConvertToDisplayPath(built.path(), 0, size, text);
}

uint32_t DtbClsGetDisplayPath(_tagDTBREQUEST* request, const _tagGuid* objectId,
                              uint32_t stopClassId, uint32_t size, char* text) {
  return DtbClsGetDisplayPathEx(request, objectId, stopClassId, DTB_DISPLAY_PATH_OPTIONS, size,
                                text);
}

uint32_t DtbClsMapPathToObjectIdEx(_tagDTBREQUEST* request, const _tagDTBPATH_HDR* path,
                                   uint32_t options, _tagGuid* objectId) {
  const _tagGuid root = Root(request);
  _tagGuid current = root;
  _tagDTBCOMP* component = nullptr;
  uint32_t status = 0;
  if (path->count > 0) {
    // The first component is never searched for as a child: it is a macro, or it stands for the
    // root whatever its text says. A path with no components maps to the root itself.
    if ((status = EntGetPathComponentPtr(path, 0, &component)) != 0) return status;
    if ((status = PrvResolvePathMacro(request, component->name, &root, &current)) != 0)
      return status;
  }
  // The comparison is signed, so only 1 to 0x7FFFFFFF add DTB_FIND_LOAD. Zero and values with the
  // top bit set search without it.
  const uint32_t find =
      static_cast<int32_t>(options) > 0 ? DTB_FIND_LOAD | DTB_FIND_UNFILTERED : DTB_FIND_UNFILTERED;
  for (uint32_t i = 1; i < path->count; ++i) {
    if ((status = EntGetPathComponentPtr(path, i, &component)) != 0) return status;
    // A component with class id 0 matches an object of any class by name alone.
    const uint32_t classId = component->classId ? component->classId : DTB_ANY_CLASS;
    _tagGuid found;
    status = DtbClsFindObjectEx(request, &current, component->name, classId, find, &found);
    if (status != 0) return status;
    current = found;
  }
  *objectId = current;
  return 0;
}

uint32_t DtbClsMapPathToObjectId(_tagDTBREQUEST* request, const _tagDTBPATH_HDR* path,
                                 _tagGuid* objectId) {
  return DtbClsMapPathToObjectIdEx(request, path, 0, objectId);
}

uint32_t DtbClsExpandDisplayPath(_tagDTBREQUEST* request, const char* displayPath, uint32_t size,
                                 char* text) {
  if (size == 0) return SVC_TEXT_TOO_LONG;
  ParsedPath parsed;
  uint32_t status = Parse(displayPath, &parsed);
  _tagDTBCOMP* component = nullptr;
  if (status == 0 && parsed.path()->count > 0)
    status = EntGetPathComponentPtr(parsed.path(), 0, &component);
  if (status != 0) return status;
  const _tagGuid none = {};
  _tagGuid macro = none;
  if (component && (status = PrvResolvePathMacro(request, component->name, &none, &macro)) != 0)
    return status;
  // The zero id left by a plain first name, or by a text without components, fails this check, and
  // the text is then copied instead of expanded.
  if (EntCheckObjectId(&macro) != 0) {
    Utf8ncpy(text, displayPath, size);
    return 0;
  }
  _tagDTBOBJECT_WHOLE object;
  if ((status = DtbClsGetObject(request, &macro, 0, &object.object)) != 0) return status;
  if ((status = DtbClsGetDisplayPath(request, &macro, 0, size, text)) != 0) return status;
  uint32_t used = Utf8bytes(text);
  for (uint32_t i = 1; i < parsed.path()->count; ++i) {
    if (EntGetPathComponentPtr(parsed.path(), i, &component) != 0) break;
    const uint32_t name = Utf8bytes(component->name);
    // The sum counts the separator, the name and the terminator. With size 10 and 4 bytes used, a
    // name of 4 gives 4 + 1 + 4 + 1 = 10 and fits, while a name of 5 gives 11 and ends the loop.
    // Stopping at the first misfit keeps a later, shorter name from being joined to the wrong
    // parent.
    if (used + 1 + name + 1 > size) break;
    text[used++] = '\\';
    // Copying name + 1 bytes brings the terminator along, so the text is complete after every
    // round; used then points at that terminator, and the next separator overwrites it.
    memcpy(text + used, component->name, name + 1);
    used += name;
  }
  return 0;
}

uint32_t DtbClsDetermineHostObjectIdFromDisplayPath(_tagDTBREQUEST* request,
                                                    const char* displayPath, _tagGuid* objectId) {
  ParsedPath parsed;
  uint32_t status = Parse(displayPath, &parsed);
  if (status != 0) return status;
  const _tagGuid root = Root(request);
  _tagGuid current = root;
  _tagDTBCOMP* component = nullptr;
  _tagDTBOBJECT_WHOLE object;
  for (uint32_t i = 0; i < parsed.path()->count; ++i) {
    if ((status = EntGetPathComponentPtr(parsed.path(), i, &component)) != 0) return status;
    if (i == 0) {
      status = PrvResolvePathMacro(request, component->name, &root, &current);
      if (status != 0) return status;
    } else {
      _tagGuid found;
      status = DtbClsFindObject(request, &current, component->name, DTB_FIND_UNFILTERED, &found);
      if (status != 0) return status;
      current = found;
    }
    if ((status = DtbClsGetObject(request, &current, 0, &object.object)) != 0) return status;
    // The test runs from the first component on, so the host nearest the start of the path wins.
    // Names after it are never looked up and need not exist.
    if (object.object.classId == DTB_CLASS_HOST) {
      *objectId = current;
      return 0;
    }
  }
  // A text that parses to no components also ends here, since the loop does not run.
  Msg(DTB_TRACE, "Dtb: Host component not found");
  return SVC_NOT_FOUND;
}
