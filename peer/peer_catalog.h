// The test peer's catalog browsing: a logged-in session with a catalog
// view, objects reached by names from the root, their children,
// properties and hives, over the catalog client calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dtb/client/commands.h"

struct PeerCatalog {
  uint64_t context = 0;
  uint64_t view = 0;
};

struct PeerChild {
  std::string name;
  uint32_t classId;
  uint32_t flags;
  _tagGuid id;
};

struct PeerSelection {
  uint32_t flags;
  _tagGuid id;
};

// Logs in to "HOST[:PORT]" and allocates a catalog view; leaves nothing
// behind on failure.
uint32_t PeerCatalogOpen(const char* target, const char* user, const char* password,
                         PeerCatalog* catalog);
// The same with a view of the type (128: selections shown).
uint32_t PeerCatalogOpenView(const char* target, const char* user, const char* password,
                             uint32_t viewType, PeerCatalog* catalog);
void PeerCatalogClose(PeerCatalog* catalog);
// The root, or the object the "/"-separated names reach from the root (or
// from the path macro the first name is, "%Network%"), mapped by the
// service as one display path (command 58): 64 when a name is not there.
uint32_t PeerCatalogResolve(const PeerCatalog& catalog, const std::string& path, _tagGuid* id);
// The children in the service's order; options are the child iteration's
// (0x100: the object is loaded first when its load is due).
uint32_t PeerCatalogChildren(const PeerCatalog& catalog, const _tagGuid& id,
                             std::vector<PeerChild>* children, uint32_t options = 0);
// Command 61: loads the object (0x2: even when its last load is recent).
uint32_t PeerCatalogLoad(const PeerCatalog& catalog, const _tagGuid& id, uint32_t options);
// The whole subtree below the object, each container before its
// children, through the class layer's object enumerator.
uint32_t PeerCatalogWalk(const PeerCatalog& catalog, const _tagGuid& id,
                         std::vector<PeerChild>* objects);
uint32_t PeerCatalogGetProperty(const PeerCatalog& catalog, const _tagGuid& id, uint32_t propertyId,
                                std::string* value);
uint32_t PeerCatalogPutProperty(const PeerCatalog& catalog, const _tagGuid& id, uint32_t propertyId,
                                const std::string& value);
// A plain hive's whole content / the hive made anew with the content.
uint32_t PeerCatalogGetHive(const PeerCatalog& catalog, const _tagGuid& id, uint32_t number,
                            std::string* content);
uint32_t PeerCatalogPutHive(const PeerCatalog& catalog, const _tagGuid& id, uint32_t number,
                            const std::string& content);
// Adds an object of the class named by the path's last name under the
// object the names before it reach (command 6).
uint32_t PeerCatalogAdd(const PeerCatalog& catalog, const std::string& path, uint32_t classId,
                        _tagGuid* id);
// The object's record as the view shows it, marks included.
uint32_t PeerCatalogObject(const PeerCatalog& catalog, const _tagGuid& id, PeerChild* object);
// Command 22: selects the object, or deselects it.
uint32_t PeerCatalogSelect(const PeerCatalog& catalog, const _tagGuid& id, bool select);
// Command 64: the view's selection list in its order.
uint32_t PeerCatalogSelections(const PeerCatalog& catalog, std::vector<PeerSelection>* entries);
