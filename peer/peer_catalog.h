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
};

// Logs in to "HOST[:PORT]" and allocates a catalog view; leaves nothing
// behind on failure.
uint32_t PeerCatalogOpen(const char* target, const char* user, const char* password,
                         PeerCatalog* catalog);
void PeerCatalogClose(PeerCatalog* catalog);
// The root, or the object the "/"-separated names reach from the root (or
// from the path macro the first name is, "%Network%"), mapped by the
// service as one display path (command 58): 64 when a name is not there.
uint32_t PeerCatalogResolve(const PeerCatalog& catalog, const std::string& path, _tagGuid* id);
// The children in the service's order.
uint32_t PeerCatalogChildren(const PeerCatalog& catalog, const _tagGuid& id,
                             std::vector<PeerChild>* children);
uint32_t PeerCatalogGetProperty(const PeerCatalog& catalog, const _tagGuid& id, uint32_t propertyId,
                                std::string* value);
uint32_t PeerCatalogPutProperty(const PeerCatalog& catalog, const _tagGuid& id, uint32_t propertyId,
                                const std::string& value);
// A plain hive's whole content / the hive made anew with the content.
uint32_t PeerCatalogGetHive(const PeerCatalog& catalog, const _tagGuid& id, uint32_t number,
                            std::string* content);
uint32_t PeerCatalogPutHive(const PeerCatalog& catalog, const _tagGuid& id, uint32_t number,
                            const std::string& content);
