/*
 * Wraps the catalog client calls in functions that return a status, 0 for success. PeerCatalogOpen
 * or PeerCatalogOpenView comes first and makes the context and view handles; the other functions
 * work through that view until PeerCatalogClose releases both. Objects are addressed by id, which
 * PeerCatalogResolve finds from a path and the listing functions return with each object.
 */
#include "peer/peer_catalog.h"

#include <cstring>

#include "dtb++/client/y_ent_object_enum.h"
#include "dtb/client/context.h"
#include "dtb/client/hive_calls.h"
#include "dtb/client/object_calls.h"
#include "dtb/client/object_id.h"
#include "dtb/client/path.h"
#include "dtb/client/property_calls.h"
#include "dtb/client/selection_calls.h"
#include "dtb/client/view.h"
#include "sup/core/memory.h"
#include "sup/file/file_api.h"

namespace {

// Put in front of a path whose first name is not a macro itself.
const char kRootMacro[] = "%Root%";

enum : uint32_t {
  // The size of the buffer for a property value, and so the longest value PeerCatalogGetProperty
  // returns.
  kMaxValue = 12000,
  kReadMode = FILE_MODE_READ | FILE_MODE_SHARE_READ,
  // Creating anew drops the old content, so writing something shorter leaves no old tail behind
  // it.
  kWriteMode = FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_CREATE_ALWAYS,
};

}  // namespace

uint32_t PeerCatalogOpen(const char* target, const char* user, const char* password,
                         PeerCatalog* catalog) {
  return PeerCatalogOpenView(target, user, password, DTB_VIEW_CATALOG, catalog);
}

uint32_t PeerCatalogOpenView(const char* target, const char* user, const char* password,
                             uint32_t viewType, PeerCatalog* catalog) {
  *catalog = {};
  uint32_t status = EntAllocateContext(&catalog->context);
  if (status != 0) return status;
  status = EntLoginEx(catalog->context, target, user, password, 0);
  if (status == 0) status = EntAllocateView(catalog->context, nullptr, viewType, &catalog->view);
  // Close releases only handles that are set, so it serves both a failed login, where there is no
  // view yet, and a failed view allocation.
  if (status != 0) PeerCatalogClose(catalog);
  return status;
}

// The view goes before the context it was allocated in. Zeroing the handles makes a second call do
// nothing.
void PeerCatalogClose(PeerCatalog* catalog) {
  if (catalog->view) EntReleaseView(catalog->view);
  if (catalog->context) EntReleaseContext(catalog->context);
  *catalog = {};
}

// Rewrites the path with backslashes and a leading macro. "A//B" becomes "%Root%\A\B",
// "%Network%/A" becomes "%Network%\A", and an empty path or "/" becomes "%Root%".
uint32_t PeerCatalogResolve(const PeerCatalog& catalog, const std::string& path, _tagGuid* id) {
  // One display path, mapped by the service in one command.
  std::string display;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    // While display is empty this is the first name, the only one that can stand as a macro in
    // place of the root.
    if (display.empty() && name[0] != '%') display = kRootMacro;
    if (!display.empty()) display += '\\';
    display += name;
  }
  if (display.empty()) display = kRootMacro;
  // The call also has a buffer for a path, which is dropped here; only the id goes back to the
  // caller.
  std::vector<uint8_t> found(DTB_PATH_BUFFER_SIZE);
  return EntGetPathFromDisplayPathEx(catalog.view, display.c_str(),
                                     static_cast<uint32_t>(found.size()), 0,
                                     reinterpret_cast<_tagDTBPATH_HDR*>(found.data()), id);
}

uint32_t PeerCatalogChildren(const PeerCatalog& catalog, const _tagGuid& id,
                             std::vector<PeerChild>* children, uint32_t options) {
  children->clear();
  _tagDTBOBJECT child = {};
  uint32_t status = EntGetFirstChildObject(catalog.view, &id, options, &child);
  // The record is passed back in each time and overwritten with the next child, so its fields are
  // copied into the list before the next call. The options go to the first call only.
  for (; status == 0; status = EntGetNextChildObject(catalog.view, 0, &child))
    children->push_back({child.name, child.classId, child.flags, child.objectId});
  // Status 64 is the normal end of the children, from the first call as well, and gives 0. After
  // another status the children read so far stay in the list.
  return status == 64 ? 0 : status;
}

uint32_t PeerCatalogLoad(const PeerCatalog& catalog, const _tagGuid& id, uint32_t options) {
  return EntLoadObject(catalog.view, &id, options);
}

// The class layer throws where the plain calls return a status, so the exception's code is
// returned instead. Objects found before it stay in the list.
uint32_t PeerCatalogWalk(const PeerCatalog& catalog, const _tagGuid& id,
                         std::vector<PeerChild>* objects) {
  objects->clear();
  try {
    DTB::YEntObjectEnum walk(DTB::YEntView(catalog.view), id, true, 0);
    while (walk.Enum()) {
      const DTB::YEntObject object = walk.GetObject();
      objects->push_back(
          {object.GetName(), object.GetClassId(), object.GetFlags(), object.GetObjectId()});
    }
  } catch (const TQ::YError& error) {
    return error.GetCcode();
  }
  return 0;
}

uint32_t PeerCatalogGetProperty(const PeerCatalog& catalog, const _tagGuid& id, uint32_t propertyId,
                                std::string* value) {
  std::string buffer(kMaxValue, '\0');
  uint32_t length = 0;
  uint32_t status =
      EntGetPropertyEx(catalog.view, &id, nullptr, propertyId, kMaxValue, 0, &length, &buffer[0]);
  // Taken by length, so zero bytes within the value survive. A reported length of 15000 is cut to
  // the 12000 bytes the buffer has. On failure the caller's value is not touched.
  if (status == 0) value->assign(buffer.data(), length < kMaxValue ? length : kMaxValue);
  return status;
}

uint32_t PeerCatalogPutProperty(const PeerCatalog& catalog, const _tagGuid& id, uint32_t propertyId,
                                const std::string& value) {
  return EntPutProperty(catalog.view, &id, propertyId, static_cast<uint32_t>(value.size()), 0,
                        value.data());
}

uint32_t PeerCatalogGetHive(const PeerCatalog& catalog, const _tagGuid& id, uint32_t number,
                            std::string* content) {
  uint64_t hive = 0;
  uint32_t status = EntOpenObjectHive(catalog.view, &id, number, kReadMode, &hive);
  if (status != 0) return status;
  uint32_t size = 0;
  status = EntGetObjectHiveSize(catalog.view, &id, hive, &size);
  if (status == 0) {
    content->assign(size, '\0');
    // The whole hive is read in one call from offset 0; an empty one passes a null buffer with
    // size 0.
    status = EntReadObjectHive(catalog.view, &id, hive, 0, size, size ? &(*content)[0] : nullptr);
  }
  // Closes the hive after a failed read too. The first failure is the one returned, and the close
  // status counts only when the read went well.
  uint32_t closed = EntCloseObjectHive(catalog.view, &id, hive);
  return status != 0 ? status : closed;
}

uint32_t PeerCatalogPutHive(const PeerCatalog& catalog, const _tagGuid& id, uint32_t number,
                            const std::string& content) {
  uint64_t hive = 0;
  uint32_t status = EntOpenObjectHive(catalog.view, &id, number, kWriteMode, &hive);
  if (status != 0) return status;
  status = EntWriteObjectHive(catalog.view, &id, hive, 0, static_cast<uint32_t>(content.size()),
                              content.data());
  uint32_t closed = EntCloseObjectHive(catalog.view, &id, hive);
  return status != 0 ? status : closed;
}

// Splits at the last slash: "A/B/C" adds C under the object that "A/B" reaches, and a path without
// a slash adds under the root.
uint32_t PeerCatalogAdd(const PeerCatalog& catalog, const std::string& path, uint32_t classId,
                        _tagGuid* id) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The name needs room for its closing zero in the fixed record field. A path ending in a slash
  // has an empty last name and is turned down here, before the service is asked.
  if (name.empty() || name.size() >= DTB_OBJECT_NAME_SIZE) return 36;
  _tagGuid parent;
  uint32_t status =
      PeerCatalogResolve(catalog, slash == std::string::npos ? "" : path.substr(0, slash), &parent);
  if (status != 0) return status;
  _tagDTBOBJECT record = {};
  record.classId = classId;
  memcpy(record.name, name.c_str(), name.size() + 1);
  return EntAddObject(catalog.view, &parent, 0, &record, id);
}

uint32_t PeerCatalogObject(const PeerCatalog& catalog, const _tagGuid& id, PeerChild* object) {
  _tagDTBOBJECT record = {};
  uint32_t status = EntGetObject(catalog.view, &id, 0, &record);
  if (status == 0) *object = {record.name, record.classId, record.flags, record.objectId};
  return status;
}

uint32_t PeerCatalogSelect(const PeerCatalog& catalog, const _tagGuid& id, bool select) {
  return select ? EntSelectObject(catalog.view, &id) : EntDeselectObject(catalog.view, &id);
}

uint32_t PeerCatalogSelections(const PeerCatalog& catalog, std::vector<PeerSelection>* entries) {
  entries->clear();
  _tagDTBOBJ_SEL* block = nullptr;
  uint32_t status = EntGetSelectionPoints(catalog.view, &block);
  // A null block with status 0 is an empty selection list, not an error.
  if (status != 0 || !block) return status;
  uint32_t size = 0;
  SvcGetMemorySize(block, &size);
  // The call gives no count, so it is worked out from the size of the memory block it returned.
  for (uint32_t i = 0; i < size / sizeof(_tagDTBOBJ_SEL); ++i)
    entries->push_back({block[i].flags, block[i].id});
  // The block belongs to this function once the call has returned it; the entries were copied out
  // above.
  Rel_SvcReleaseMemory(block);
  return 0;
}
