// A volume agent for tests: service 0x35060606 on a scripted service's
// virtual instance (dtb/test/support/scripted_service.h), recording every
// request whole and answering from a script: a status, reply fields, or
// for GET_PIECES runs of pieces and then 5118. Unscripted commands get the
// plain answer: an object handle for the opens, result flags 0 for the
// restore close, 5118 for GET_PIECES (after a restore open: an empty reply
// until a finalize piece has arrived), the header alone for the other
// commands and 3 for a number the agent does not serve. A held command
// waits, recorded, until Release; the other commands go on meanwhile. A
// failing call answers with its status in place of the plain answer, and
// a repeated run of pieces answers GET_PIECES a given number of times.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "dtb/test/support/scripted_service.h"
#include "ods++/client/vam_commands.h"

class ScriptedVolumeAgent : public ScriptedService<ScriptedVolumeAgent> {
 public:
  // The handle the plain opens answer with.
  static constexpr uint64_t kObjectHandle = 0x3506000100000001ull;

  static void AllocateInstance() {
    ScriptedService::AllocateInstance("scripted volume agent", 0x9A);
  }

  ScriptedVolumeAgent() : ScriptedService("volume agent", VAM_SERVICE_ID) {}

  ~ScriptedVolumeAgent() { Release(); }

  // Each run answers one GET_PIECES; the one after the last gets 5118.
  void ScriptPieces(const std::vector<std::vector<uint8_t>>& runs);
  // The pieces of every SEND_PIECES request so far, one by one in arrival
  // order (each whole, as its size word says).
  std::vector<std::vector<uint8_t>> ReceivedPieces() const;

  // The call-th command of that number (from 1) waits until Release.
  void HoldCommand(uint32_t command, size_t call);
  void Release();
  // The call-th command of that number (from 1) that nothing scripted
  // answers gets status.
  void FailCommand(uint32_t command, size_t call, uint32_t status);
  // The next count GET_PIECES that nothing scripted answers each get run
  // (kept once, however large); then the plain answer again.
  void RepeatPieces(std::vector<uint8_t> run, size_t count) {
    std::lock_guard<std::mutex> held(lock_);
    repeatedRun_ = std::move(run);
    repeats_ = count;
  }
  // Forgets the failures and the repeated run too.
  void Clear() {
    ScriptedService::Clear();
    std::lock_guard<std::mutex> held(lock_);
    failures_.clear();
    repeatedRun_.clear();
    repeats_ = 0;
  }

 private:
  friend class ScriptedService<ScriptedVolumeAgent>;
  ScriptedReply Plain(const _tagSYSCMD_HDR* packet);

  bool restoreOpen_ = false;
  bool finalized_ = false;

  void Hold(const _tagSYSCMD_HDR* packet, std::unique_lock<std::mutex>& held);
  // The commands of that number so far; call with the lock held.
  size_t CallsOf(uint32_t command) const;

  struct Failure {
    uint32_t command;
    size_t call;
    uint32_t status;
  };
  std::vector<Failure> failures_;
  std::vector<uint8_t> repeatedRun_;
  size_t repeats_ = 0;

  uint32_t held_ = 0;  // 0: none held
  size_t heldCall_ = 0;
  std::condition_variable released_;
};
