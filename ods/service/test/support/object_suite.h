// The object commands against the in-process module, with a look at the
// object records and their attribute streams.
#pragma once

#include <algorithm>

#include "ods/service/test/support/object_commands.h"
#include "ods/service/test/support/ods_service_suite.h"
#include "sup++/thread/y_event.h"

class ObjectSuite : public OdsServiceSuite, public ObjectCommands {
 protected:
  // The pinned object record, for a look at its fields.
  struct PinnedObject {
    explicit PinnedObject(uint64_t handle) : handle_(handle) {
      SvcGetPointer(ODS_OBJECT_HANDLE_TYPE, handle_, &object_);
    }
    ~PinnedObject() {
      if (object_) SvcPutPointer(ODS_OBJECT_HANDLE_TYPE, handle_, &object_);
    }
    _tagODSOBJECT* operator->() const { return object_; }
    uint64_t handle_;
    _tagODSOBJECT* object_ = nullptr;
  };

  // The tags of the attribute stream, in order, with their dword values.
  static std::vector<std::pair<uint32_t, uint32_t>> Tags(const _tagSYSATTR* attributes) {
    std::vector<std::pair<uint32_t, uint32_t>> tags;
    for (uint32_t at = 0; at + sizeof(_tagSYSATTRITEM) <= attributes->used;) {
      _tagSYSATTRITEM item{};
      memcpy(&item, attributes->items + at, sizeof(item));
      uint32_t value = 0;
      if (item.length == 4) memcpy(&value, attributes->items + at + sizeof(item), 4);
      tags.push_back({item.tag, value});
      at += sizeof(item) + ((item.length + 3) & ~3u);
    }
    return tags;
  }
};

// Records the object-closed events.
struct ClosedEvents {
  ClosedEvents()
      : subscriber(
            [this](uint32_t id, const _tagVariant* data) {
              if (id != 0x70003) return;
              std::lock_guard<std::mutex> held(lock);
              seen.push_back({VariantQword(data[0]), VariantQword(data[1])});
            },
            EVENT_GROUP_7) {}
  std::vector<std::pair<uint64_t, uint64_t>> Seen() {
    std::lock_guard<std::mutex> held(lock);
    return seen;
  }
  std::mutex lock;
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  TQ::YEvent subscriber;
};
