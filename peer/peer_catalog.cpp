#include "peer/peer_catalog.h"

#include "dtb/client/context.h"
#include "dtb/client/hive_calls.h"
#include "dtb/client/object_calls.h"
#include "dtb/client/object_id.h"
#include "dtb/client/path.h"
#include "dtb/client/property_calls.h"
#include "dtb/client/view.h"
#include "sup/file/file_api.h"

namespace {

const char kRootMacro[] = "%Root%";

enum : uint32_t {
  kMaxValue = 12000,
  kReadMode = FILE_MODE_READ | FILE_MODE_SHARE_READ,
  kWriteMode = FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_CREATE_ALWAYS,
};

}  // namespace

uint32_t PeerCatalogOpen(const char* target, const char* user, const char* password,
                         PeerCatalog* catalog) {
  *catalog = {};
  uint32_t status = EntAllocateContext(&catalog->context);
  if (status != 0) return status;
  status = EntLoginEx(catalog->context, target, user, password, 0);
  if (status == 0)
    status = EntAllocateView(catalog->context, nullptr, DTB_VIEW_CATALOG, &catalog->view);
  if (status != 0) PeerCatalogClose(catalog);
  return status;
}

void PeerCatalogClose(PeerCatalog* catalog) {
  if (catalog->view) EntReleaseView(catalog->view);
  if (catalog->context) EntReleaseContext(catalog->context);
  *catalog = {};
}

uint32_t PeerCatalogResolve(const PeerCatalog& catalog, const std::string& path, _tagGuid* id) {
  // One display path, mapped by the service in one command.
  std::string display;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (display.empty() && name[0] != '%') display = kRootMacro;
    if (!display.empty()) display += '\\';
    display += name;
  }
  if (display.empty()) display = kRootMacro;
  std::vector<uint8_t> found(DTB_PATH_BUFFER_SIZE);
  return EntGetPathFromDisplayPathEx(catalog.view, display.c_str(),
                                     static_cast<uint32_t>(found.size()), 0,
                                     reinterpret_cast<_tagDTBPATH_HDR*>(found.data()), id);
}

uint32_t PeerCatalogChildren(const PeerCatalog& catalog, const _tagGuid& id,
                             std::vector<PeerChild>* children) {
  children->clear();
  _tagDTBOBJECT child = {};
  uint32_t status = EntGetFirstChildObject(catalog.view, &id, 0, &child);
  for (; status == 0; status = EntGetNextChildObject(catalog.view, 0, &child))
    children->push_back({child.name, child.classId});
  return status == 64 ? 0 : status;
}

uint32_t PeerCatalogGetProperty(const PeerCatalog& catalog, const _tagGuid& id, uint32_t propertyId,
                                std::string* value) {
  std::string buffer(kMaxValue, '\0');
  uint32_t length = 0;
  uint32_t status =
      EntGetPropertyEx(catalog.view, &id, nullptr, propertyId, kMaxValue, 0, &length, &buffer[0]);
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
    status = EntReadObjectHive(catalog.view, &id, hive, 0, size, size ? &(*content)[0] : nullptr);
  }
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
