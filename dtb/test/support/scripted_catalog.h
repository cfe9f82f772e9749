// A catalog service for tests: registers service 0x32020202 on a virtual
// instance of this process, records each command's id and bytes, and
// answers from a script, command by command, falling back to plain
// answers (views, filters, ids, logins, tickets) when nothing is scripted.
// Needs a running library with the driver manager and module "unk"
// beside the program (ModuleSuite). One instance at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "dtb/client/commands.h"
#include "sup/service/instance.h"

struct SentCommand {
  uint32_t id;
  std::vector<uint8_t> bytes;  // the whole packet, header included

  template <typename T>
  const T* As() const {
    return reinterpret_cast<const T*>(bytes.data());
  }
};

struct ScriptedReply {
  uint32_t status = 0;
  std::vector<uint8_t> payload;  // from offset 48
  int64_t length = -1;           // the reply's command length; -1: 48 + payload
};

class ScriptedCatalog {
 public:
  // The virtual instance lives for the whole suite: made before the tests
  // count what they leave, released before the library stops.
  static void AllocateInstance();
  static void ReleaseInstance();

  // Registers the service on the instance; the destructor deregisters it.
  ScriptedCatalog();
  ~ScriptedCatalog();

  // The next command of that number gets this answer (queued in order).
  void Script(uint32_t command, ScriptedReply reply);
  std::vector<uint32_t> Commands() const;
  std::vector<SentCommand> Sent() const;
  // The last command of that number, valid until Clear; an empty one when
  // none was sent.
  const SentCommand& Last(uint32_t command) const;
  void Clear();

  // The user id a plain login answers with.
  static _tagGuid UserId() { return {{0x1002, 1, 1, 100}}; }

 private:
  static uint32_t Entry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments);
  uint32_t Answer(uint64_t connection, _tagSYSCMD_HDR* packet);
  ScriptedReply Plain(const _tagSYSCMD_HDR* packet);

  mutable std::mutex lock_;
  std::deque<SentCommand> sent_;  // appending keeps references valid
  std::map<uint32_t, std::deque<ScriptedReply>> script_;
  std::map<uint64_t, _tagDTBFILTER> filters_;  // by server view
  uint64_t nextView_ = 0x9000100000001ull;
  static uint64_t instance_;
  static _tagSYSINS* record_;
};

// Bytes of a record, for building payloads.
template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(at, at + sizeof(value));
}
