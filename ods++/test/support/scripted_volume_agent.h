// A volume agent for tests: registers service 0x35060606 on a virtual
// instance of this process, records every request whole and answers from
// a script, command by command: a status, reply fields, or for GET_PIECES
// runs of pieces and then 5118. Unscripted commands get the plain answer
// (an object handle for the opens, the header alone for the rest, 3 for a
// number the agent does not serve). Needs a running library with the
// driver manager and module "unk" beside the program (ModuleSuite). One
// instance at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "dtb/test/support/scripted_catalog.h"
#include "ods++/client/vam_commands.h"

class ScriptedVolumeAgent {
 public:
  // The handle the plain opens answer with.
  static constexpr uint64_t kObjectHandle = 0x3506000100000001ull;

  static void AllocateInstance();
  static void ReleaseInstance();

  ScriptedVolumeAgent();
  ~ScriptedVolumeAgent();

  // The next request of that number gets this answer (queued in order).
  void Script(uint32_t command, ScriptedReply reply);
  // Each run answers one GET_PIECES; every later one gets 5118.
  void ScriptPieces(const std::vector<std::vector<uint8_t>>& runs);
  std::vector<SentCommand> Sent() const;
  // The last request of that number, valid until Clear; an empty one when
  // none was sent.
  const SentCommand& Last(uint32_t command) const;
  void Clear();

 private:
  static uint32_t Entry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments);
  uint32_t Answer(uint64_t connection, _tagSYSCMD_HDR* packet);
  static ScriptedReply Plain(uint32_t command);

  mutable std::mutex lock_;
  std::deque<SentCommand> sent_;
  std::map<uint32_t, std::deque<ScriptedReply>> script_;
  static uint64_t instance_;
  static _tagSYSINS* record_;
};
