// Object control, read and write commands as raw packets, for the tests
// of objects and their buffers.
#pragma once

#include <algorithm>

#include "ods/service/test/support/ods_service_suite.h"
#include "sup++/thread/y_event.h"

class ObjectSuite : public OdsServiceSuite {
 protected:
  struct Request {
    uint32_t subRequest = ODS_OBJECT_ALLOCATE;
    uint64_t object = 0;
    uint64_t task = 0;
    uint32_t mode = 0;
    uint32_t flags = 0;
    uint32_t compression = 0;
    std::vector<uint8_t> path;
    uint32_t length = 0;  // 0: the request with its path
  };
  static uint32_t Control(uint64_t conn, const Request& request,
                          std::vector<uint8_t>* reply = nullptr) {
    const uint32_t length =
        request.length ? request.length : ODS_OBJECT_LENGTH + uint32_t(request.path.size());
    return Send(
        conn, ODSCMD_OBJECT, length,
        [&](uint8_t* at) {
          Put(at, 48, request.subRequest);
          Put(at, 52, request.object);
          Put(at, 60, request.task);
          Put(at, 68, request.mode);
          Put(at, 72, request.flags);
          Put(at, 76, request.compression);
          Put(at, 84, uint32_t{0x84});
          if (!request.path.empty())
            memcpy(at + ODS_OBJECT_LENGTH, request.path.data(),
                   std::min<size_t>(request.path.size(), length - ODS_OBJECT_LENGTH));
        },
        reply);
  }
  static uint64_t Allocate(uint64_t conn, uint64_t task = 0) {
    std::vector<uint8_t> reply;
    Request request;
    request.task = task;
    EXPECT_EQ(Control(conn, request, &reply), 0u);
    EXPECT_EQ(reply.size(), 88u);
    return Get<uint64_t>(reply, 52);
  }
  static uint32_t Open(uint64_t conn, uint64_t object, uint32_t mode, uint32_t classId) {
    Request request;
    request.subRequest = ODS_OBJECT_OPEN;
    request.object = object;
    request.mode = mode;
    request.path = PathOf({1027, classId});
    return Control(conn, request);
  }
  static uint32_t Close(uint64_t conn, uint64_t object, uint32_t status = 0) {
    Request request;
    request.subRequest = ODS_OBJECT_CLOSE;
    request.object = object;
    request.flags = status;
    return Control(conn, request);
  }
  static uint32_t Release(uint64_t conn, uint64_t object) {
    Request request;
    request.subRequest = ODS_OBJECT_RELEASE;
    request.object = object;
    std::vector<uint8_t> reply;
    const uint32_t status = Control(conn, request, &reply);
    EXPECT_EQ(reply.size(), 88u);
    EXPECT_EQ(Get<uint64_t>(reply, 52), 0u);
    return status;
  }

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

  static uint32_t Read(uint64_t conn, uint64_t object, std::vector<uint8_t>* reply) {
    return Send(
        conn, ODSCMD_READ_BUFFER, ODS_BUFFER_LENGTH, [&](uint8_t* at) { Put(at, 48, object); },
        reply);
  }
  // A write of the payload under the header; length 0: header and payload.
  static uint32_t Write(uint64_t conn, uint64_t object, const _tagODSDATAHDR& header,
                        const std::vector<uint8_t>& payload, std::vector<uint8_t>* reply = nullptr,
                        uint32_t length = 0) {
    if (!length) length = ODS_BUFFER_DATA_OFFSET + uint32_t(payload.size());
    return Send(
        conn, ODSCMD_WRITE_BUFFER, length,
        [&](uint8_t* at) {
          Put(at, 48, object);
          Put(at, 88, header);
          memcpy(at + ODS_BUFFER_DATA_OFFSET, payload.data(),
                 std::min<size_t>(payload.size(), length - ODS_BUFFER_DATA_OFFSET));
        },
        reply);
  }
  static _tagODSDATAHDR HeaderOf(const std::vector<uint8_t>& reply) {
    return Get<_tagODSDATAHDR>(reply, 88);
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
