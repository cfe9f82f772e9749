// A catalog service for tests: service 0x32020202 on a scripted service's
// virtual instance, falling back to the plain answers of a small catalog
// in memory when nothing is scripted: views and filters, logins and
// tickets, objects added under parents (62 for a name taken), read,
// enumerated (per view and cursor, whose pushes and pops save and restore
// the position), deleted, walked up to their path and found by path, controls that echo their
// variants (1 answers the host id, 0x40004 a new server view), lock
// queries, properties, hives and selections.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dtb/client/commands.h"
#include "dtb/test/support/scripted_service.h"

class ScriptedCatalog : public ScriptedService<ScriptedCatalog> {
 public:
  static void AllocateInstance() { ScriptedService::AllocateInstance("scripted catalog", 0x99); }

  ScriptedCatalog() : ScriptedService("catalog", DTB_SERVICE_ID) {}

  // The user id a plain login answers with.
  static _tagGuid UserId() { return {{0x1002, 1, 1, 100}}; }
  // The host id that control 1 answers with.
  static const _tagGuid& HostId() {
    static const _tagGuid id{{0x1002, 1, 1, 1}};
    return id;
  }
  // The owner names of a plain lock query.
  static constexpr const char* kLockUser = "backup operator";
  static constexpr const char* kLockHost = "node1";

  // Puts an object into the catalog without a command; its id.
  _tagGuid Put(const _tagGuid& parent, const char* name, uint32_t classId = 1538,
               uint32_t flags = 0, uint32_t subClassId = 0);
  // Puts a container under that id (a well-known object) without a parent.
  void PutAt(const _tagGuid& id, const char* name, uint32_t classId);
  // A hive of size bytes (byte i = i % 251) under the object; its number.
  void PutHive(const _tagGuid& object, uint32_t number, uint32_t size);
  // The bytes of a hive as written so far.
  std::vector<uint8_t> HiveBytes(const _tagGuid& object, uint32_t number);
  // The sub-requests of the commands of that number sent so far, in order
  // (commands 2 and 31 carry theirs at +48).
  std::vector<uint32_t> SubRequests(uint32_t command) const;

 private:
  friend class ScriptedService<ScriptedCatalog>;
  ScriptedReply Plain(const _tagSYSCMD_HDR* packet);
  ScriptedReply Child(const _tagSYSCMD_HDR* packet);
  ScriptedReply Hive(const _tagSYSCMD_HDR* packet);
  ScriptedReply PathOf(const _tagSYSCMD_HDR* packet);
  ScriptedReply MapPath(const _tagSYSCMD_HDR* packet);
  ScriptedReply Add(const _tagGuid& parent, const _tagDTBOBJECT& record);

  using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
  static Key KeyOf(const _tagGuid& id) { return {id.word[0], id.word[1], id.word[2], id.word[3]}; }
  struct Object {
    _tagDTBOBJECT record;
    Key parent;
  };
  std::map<Key, Object> objects_;
  std::map<std::pair<uint64_t, uint64_t>, std::pair<Key, size_t>> positions_;  // view, cursor
  // Positions saved by cursor pushes, restored by pops.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<std::pair<Key, size_t>>> saved_;
  std::map<std::pair<Key, uint32_t>, std::vector<uint8_t>> properties_;
  std::map<std::pair<Key, uint32_t>, std::vector<uint8_t>> hives_;
  std::map<uint64_t, std::pair<Key, uint32_t>> openHives_;
  std::map<uint64_t, std::vector<_tagDTBOBJ_SEL>> selections_;
  std::map<uint64_t, _tagDTBFILTER> filters_;  // by server view
  uint64_t nextView_ = 0x9000100000001ull;
  uint64_t nextHandle_ = 0x700;
  uint32_t nextRecord_ = 0x1000;
};
