// A catalog service for tests: service 0x32020202 on a scripted service's
// virtual instance, falling back to plain answers (views, filters, ids,
// logins, tickets) when nothing is scripted.
#pragma once

#include <cstdint>
#include <map>

#include "dtb/client/commands.h"
#include "dtb/test/support/scripted_service.h"

class ScriptedCatalog : public ScriptedService<ScriptedCatalog> {
 public:
  static void AllocateInstance() { ScriptedService::AllocateInstance("scripted catalog", 0x99); }

  ScriptedCatalog() : ScriptedService("catalog", DTB_SERVICE_ID) {}

  // The user id a plain login answers with.
  static _tagGuid UserId() { return {{0x1002, 1, 1, 100}}; }

 private:
  friend class ScriptedService<ScriptedCatalog>;
  ScriptedReply Plain(const _tagSYSCMD_HDR* packet);

  std::map<uint64_t, _tagDTBFILTER> filters_;  // by server view
  uint64_t nextView_ = 0x9000100000001ull;
};
