// A service for tests on a virtual instance of this process: records each
// command's id and bytes and answers from a script, command by command,
// falling back to the derived class's plain answer (Plain, called under
// the lock) when nothing is scripted. One instance per derived class, kept
// for the whole suite; needs a running library with the driver manager and
// module "unk" beside the program (ModuleSuite). One object at a time.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "sup/core/handle_table.h"
#include "sup/net/command_packet.h"
#include "sup/net/connection_buffer.h"
#include "sup/service/instance.h"
#include "sup/service/service_registry.h"

struct SentCommand {
  uint32_t id;
  std::vector<uint8_t> bytes;  // the whole packet, header included
  uint64_t connection = 0;     // the service side's connection it came on

  template <typename T>
  const T* As() const {
    return reinterpret_cast<const T*>(bytes.data());
  }
  // The u32 at offset (a sub-request, a count, a length); 0 beyond the end.
  uint32_t Word(size_t offset) const {
    uint32_t word = 0;
    if (offset + sizeof(word) <= bytes.size()) memcpy(&word, bytes.data() + offset, sizeof(word));
    return word;
  }
};

struct ScriptedReply {
  uint32_t status = 0;
  std::vector<uint8_t> payload;  // from offset 48
  int64_t length = -1;           // the reply's command length; -1: 48 + payload
};

// Bytes of a record, for building payloads.
template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(at, at + sizeof(value));
}

// Derived provides ScriptedReply Plain(const _tagSYSCMD_HDR*).
template <typename Derived>
class ScriptedService {
 public:
  // The virtual instance lives for the whole suite: made before the tests
  // count what they leave, released before the library stops.
  static void AllocateInstance(const char* name, uint32_t type) {
    ASSERT_EQ(SvcAllocateVirtualInstance(0, name, type, 0, Entry, &instance_), 0u);
    ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, instance_, &record_), 0u);
  }
  static void ReleaseInstance() {
    if (record_) SvcPutPointer(HANDLE_TYPE_INSTANCE, instance_, &record_);
    if (instance_) {
      EXPECT_EQ(SvcReleaseInstance(instance_), 0u);
    }
    instance_ = 0;
  }

  // Registers the service on the instance; the destructor deregisters it.
  ScriptedService(const char* name, uint32_t serviceId) {
    live_ = this;
    if (!record_) return;
    SvcUpdateLoadState(record_, SVC_LOAD_RUNNING);
    EXPECT_EQ(SvcRegisterService(record_, name, serviceId, 1), 0u);
  }
  ~ScriptedService() {
    if (record_) {
      SvcDeregisterService(record_);
      SvcUpdateLoadState(record_, SVC_LOAD_STOPPED);
    }
    live_ = nullptr;
  }

  // The next command of that number gets this answer (queued in order).
  void Script(uint32_t command, ScriptedReply reply) {
    std::lock_guard<std::mutex> held(lock_);
    script_[command].push_back(std::move(reply));
  }
  std::vector<uint32_t> Commands() const {
    std::lock_guard<std::mutex> held(lock_);
    std::vector<uint32_t> ids;
    for (const SentCommand& sent : sent_) ids.push_back(sent.id);
    return ids;
  }
  std::vector<SentCommand> Sent() const {
    std::lock_guard<std::mutex> held(lock_);
    return std::vector<SentCommand>(sent_.begin(), sent_.end());
  }
  // The last command of that number, valid until Clear; an empty one when
  // none was sent.
  const SentCommand& Last(uint32_t command) const {
    static const SentCommand kNone{0, {}};
    std::lock_guard<std::mutex> held(lock_);
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
      if (it->id == command) return *it;
    return kNone;
  }
  void Clear() {
    std::lock_guard<std::mutex> held(lock_);
    sent_.clear();
    script_.clear();
  }
  // Returns once count commands of that number have come.
  void WaitFor(uint32_t command, size_t count) const {
    std::unique_lock<std::mutex> held(lock_);
    arrived_.wait(held, [&] {
      size_t seen = 0;
      for (const SentCommand& sent : sent_) seen += sent.id == command;
      return seen >= count;
    });
  }

 private:
  static uint32_t Entry(_tagSYSINS*, uint32_t opcode, _tagVariant* arguments) {
    if (opcode != IOCMD_SERVICE_REQUEST || !live_) return 3;
    uint64_t connection = 0;
    memcpy(&connection, &arguments[0].value, sizeof(connection));
    return live_->Answer(connection, static_cast<_tagSYSCMD_HDR*>(arguments[3].value.ptr));
  }

  uint32_t Answer(uint64_t connection, _tagSYSCMD_HDR* packet) {
    ScriptedReply reply;
    {
      std::unique_lock<std::mutex> held(lock_);
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
      sent_.push_back({packet->commandId,
                       std::vector<uint8_t>(bytes, bytes + packet->commandLength), connection});
      arrived_.notify_all();
      static_cast<Derived*>(this)->Hold(packet, held);
      auto queued = script_.find(packet->commandId);
      if (queued != script_.end() && !queued->second.empty()) {
        reply = std::move(queued->second.front());
        queued->second.pop_front();
      } else {
        reply = static_cast<Derived*>(this)->Plain(packet);
      }
    }
    uint32_t needed = SYS_CMD_HEADER_LENGTH + static_cast<uint32_t>(reply.payload.size());
    uint32_t status = SvcResizeConnectionBuffer(connection, 0, needed, &packet);
    if (status != 0) return status;
    if (!reply.payload.empty())
      memcpy(reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH, reply.payload.data(),
             reply.payload.size());
    packet->commandLength = reply.length < 0 ? needed : static_cast<uint32_t>(reply.length);
    return reply.status;
  }

 protected:
  // The commands so far; call with the lock held.
  const std::deque<SentCommand>& SentLocked() const { return sent_; }
  // Called with the lock held after the command is recorded; a derived
  // class may wait on held before it answers.
  void Hold(const _tagSYSCMD_HDR*, std::unique_lock<std::mutex>&) {}

  // Held while Plain runs; a derived class takes it for its own state.
  mutable std::mutex lock_;
  // Signalled at every command recorded.
  mutable std::condition_variable arrived_;

 private:
  std::deque<SentCommand> sent_;  // appending keeps references valid
  std::map<uint32_t, std::deque<ScriptedReply>> script_;
  static inline ScriptedService* live_ = nullptr;
  static inline uint64_t instance_ = 0;
  static inline _tagSYSINS* record_ = nullptr;
};
