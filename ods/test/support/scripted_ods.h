// An object data stream service for tests: service 0x33040404 on a
// scripted service's virtual instance (dtb/test/support/scripted_service.h),
// recording every request whole (command, length, bytes) and answering from
// a script: a status, reply fields, scan batches, stream buffers.
// Unscripted commands get the plain answer: the handles below for the
// allocations, a last and empty batch for a scan, an empty buffer for a
// read, the header alone for the other commands it serves, and 3 for
// command 8, an unknown phase, sub-request or command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dtb/test/support/scripted_service.h"
#include "ods/client/ods_commands.h"

class ScriptedOds : public ScriptedService<ScriptedOds> {
 public:
  // The handles the plain allocations answer with.
  static constexpr uint64_t kTaskHandle = 0x3304000100000001ull;
  static constexpr uint64_t kScanHandle = 0x3304000200000001ull;
  static constexpr uint64_t kObjectHandle = 0x3304000300000001ull;

  static void AllocateInstance() {
    ScriptedService::AllocateInstance("scripted object data stream", 0x9B);
  }

  ScriptedOds() : ScriptedService("object data stream", ODS_SERVICE_ID) {}

  // The payload (from +48) of a scan batch holding one record per name,
  // each padded to 4 bytes; count overrides the record count when not -1.
  static std::vector<uint8_t> Batch(const std::vector<std::string>& names, int64_t count = -1);
  // The same of whole records (class, times, flags ... and name).
  static std::vector<uint8_t> Records(const std::vector<_tagDTBOBJECT>& records);
  // The payload of a stream buffer carrying data, with the data header's
  // sizes (compressed = data.size()).
  static std::vector<uint8_t> Buffer(const std::vector<uint8_t>& data, uint32_t uncompressed);

  // The next scan batch (sub-request 2 or 3) answers with status and the
  // records of names.
  void ScriptBatch(uint32_t status, const std::vector<std::string>& names) {
    Script(ODSCMD_SCAN, {status, Batch(names), -1});
  }

  // Every scan allocation nothing scripted answers gets status (0: the
  // plain answer again).
  void RefuseScans(uint32_t status) {
    std::lock_guard<std::mutex> held(lock_);
    refusedScans_ = status;
  }

  // The call-th command of that number (from 1) waits until Release.
  void HoldCommand(uint32_t command, size_t call) {
    std::lock_guard<std::mutex> held(lock_);
    held_ = command;
    heldCall_ = call;
  }
  void Release() {
    std::lock_guard<std::mutex> held(lock_);
    held_ = 0;
    released_.notify_all();
  }

 private:
  friend class ScriptedService<ScriptedOds>;
  ScriptedReply Plain(const _tagSYSCMD_HDR* packet);
  void Hold(const _tagSYSCMD_HDR* packet, std::unique_lock<std::mutex>& held);

  uint32_t refusedScans_ = 0;
  uint32_t held_ = 0;  // 0: none held
  size_t heldCall_ = 0;
  std::condition_variable released_;
};
