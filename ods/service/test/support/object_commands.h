// Object control, read and write commands (2-4) as raw packets on a
// connection, in process or over a session.
#pragma once

#include <algorithm>
#include <random>
#include <vector>

#include "ods/service/buffer_calls.h"
#include "ods/service/test/support/ods_packets.h"
#include "sup/codec/compress_context.h"
#include "sup/file/attribute_buffer.h"

// Builds each packet by putting fields at fixed byte offsets, sends it through Send and hands back
// the status, with the reply bytes where the caller wants them. Control is the shared builder for
// allocate, open, close and release, while Read and Write move the data in between. The caller
// carries the handle from Allocate through the other calls, as nothing here remembers it.
// ObjectReader sits on top: it repeats Read until a status ends the loop, unpacks the payloads and
// sorts them into streams, keeping one decompression context of its own.
struct ObjectCommands : OdsPackets {
  // The test class driver's bytes: byte i of stream s is (i / 7 + s) * 31.
  static std::vector<uint8_t> DriverBytes(uint32_t stream, size_t size) {
    std::vector<uint8_t> bytes(size);
    // Runs of seven equal bytes, with the product wrapping at 256: byte 56 of stream 1 is (8 + 1)
    // * 31 = 279, stored as 23.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t((i / 7 + stream) * 31);
    return bytes;
  }
  // Bytes that do not compress.
  static std::vector<uint8_t> Random(size_t size, uint32_t seed) {
    // The generator's sequence is fixed by the standard, so the same seed gives the same bytes on
    // each run.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = uint8_t(random());
    return bytes;
  }

  // The defaults describe an allocate without a task; the helpers below set just the fields their
  // sub-request uses.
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
    // A given length replaces the computed one, so a test can cut the path: with length
    // ODS_OBJECT_LENGTH + 10 and a 40-byte path, 10 path bytes are copied.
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
    // EXPECT is used because gtest's ASSERT cannot return from a function with a value. After a
    // failure the caller still gets what stands at offset 52, or 0 if the reply is too short.
    EXPECT_EQ(Control(conn, request, &reply), 0u);
    EXPECT_EQ(reply.size(), 88u);
    return Get<uint64_t>(reply, 52);
  }
  static uint32_t Open(uint64_t conn, uint64_t object, uint32_t mode, uint32_t classId,
                       uint32_t compression = 0) {
    Request request;
    request.subRequest = ODS_OBJECT_OPEN;
    request.object = object;
    request.mode = mode;
    request.compression = compression;
    // The object's class comes second, below a component of class 1027, the class the service
    // suite gives its node object.
    request.path = PathOf({1027, classId});
    return Control(conn, request);
  }
  static uint32_t Close(uint64_t conn, uint64_t object, uint32_t status = 0) {
    Request request;
    request.subRequest = ODS_OBJECT_CLOSE;
    request.object = object;
    // A close has no status field of its own in the packet; the status travels in the flags at
    // offset 72.
    request.flags = status;
    return Control(conn, request);
  }
  static uint32_t Release(uint64_t conn, uint64_t object) {
    Request request;
    request.subRequest = ODS_OBJECT_RELEASE;
    request.object = object;
    std::vector<uint8_t> reply;
    const uint32_t status = Control(conn, request, &reply);
    // Get also answers 0 for a reply that is too short, so the size check is what gives the zero
    // handle below its meaning.
    EXPECT_EQ(reply.size(), 88u);
    EXPECT_EQ(Get<uint64_t>(reply, 52), 0u);
    return status;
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
    // A shorter length sends a truncated write. The header is not adjusted to it and still claims
    // the sizes the caller put there.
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

  static std::vector<uint32_t> TagsOf(const std::vector<uint8_t>& image) {
    std::vector<uint32_t> tags;
    for (size_t at = 0; at + 8 <= image.size();) {
      uint32_t tag = 0, length = 0;
      memcpy(&tag, &image[at], 4);
      memcpy(&length, &image[at + 4], 4);
      tags.push_back(tag);
      // An item is an 8-byte head and a value padded to four bytes. A length of 5 gives (5 + 3) &
      // ~3 = 8, so the next item starts 16 bytes on. Fewer than 8 bytes left end the walk.
      at += 8 + ((length + 3) & ~3u);
    }
    return tags;
  }
  // An attribute stream image holding the tags as dwords.
  static std::vector<uint8_t> AttributeImage(std::vector<std::pair<uint32_t, uint32_t>> tags) {
    _tagSYSATTR* buffer = nullptr;
    EXPECT_EQ(SvcAllocateAttributeBuffer(&buffer), 0u);
    for (auto [tag, value] : tags) SvcPutTagDword(&buffer, tag, value);
    // The vector takes its own copy, which has to happen before the buffer is released.
    std::vector<uint8_t> image(buffer->items, buffer->items + buffer->used);
    SvcReleaseAttributeBuffer(buffer);
    return image;
  }
  static _tagODSDATAHDR Plain(uint32_t logStrId, uint32_t size, uint64_t offset = 0) {
    // Plain data is as long in the packet as unpacked, so both size fields get the same value.
    return {ODS_DATA_MAGIC_PLAIN, logStrId, 0, 0, size, size, offset};
  }

  // What a reader got of an object: every header, the attribute stream
  // and each physical stream, and the status that ended the reads.
  struct Received {
    std::vector<_tagODSDATAHDR> headers;
    std::vector<uint8_t> attributes;
    std::vector<std::vector<uint8_t>> streams;
    // Never 0 after ReadAll, which returns only on a nonzero status.
    uint32_t status = 0;
  };

  // Reads objects to their end with command 3, decompressing "DATC".
  class ObjectReader {
   public:
    ~ObjectReader() { Release(); }
    // Clearing the handle lets a test release early: the destructor then does nothing, and a later
    // read allocates a new context.
    void Release() {
      if (compression_) SvcReleaseCompressionContext(compression_);
      compression_ = 0;
    }
    // Allocated at the first compressed payload and then kept for all later ones of this reader.
    uint64_t Compression() {
      if (!compression_) EXPECT_EQ(SvcAllocateCompressionContext(&compression_), 0u);
      return compression_;
    }
    // The payload of a read reply, decompressed when it is "DATC".
    std::vector<uint8_t> PayloadOf(const std::vector<uint8_t>& reply) {
      const _tagODSDATAHDR header = HeaderOf(reply);
      EXPECT_EQ(reply.size(), ODS_BUFFER_DATA_OFFSET + header.compressedSize);
      std::vector<uint8_t> bytes(reply.begin() + ODS_BUFFER_DATA_OFFSET, reply.end());
      if (header.signature == ODS_DATA_MAGIC_PLAIN) return bytes;
      EXPECT_EQ(header.signature, uint32_t{ODS_DATA_MAGIC_COMPRESSED});
      std::vector<uint8_t> plain(ODS_DATA_PAYLOAD_SIZE);
      // Holds the room in plain going in and the number of bytes produced coming out, which the
      // header must agree with.
      uint32_t length = ODS_DATA_PAYLOAD_SIZE;
      EXPECT_EQ(
          SvcDecompress(Compression(), bytes.data(), uint32_t(bytes.size()), plain.data(), &length),
          0u);
      plain.resize(length);
      EXPECT_EQ(length, header.uncompressedSize);
      return plain;
    }
    Received ReadAll(uint64_t conn, uint64_t object) {
      Received got;
      for (;;) {
        std::vector<uint8_t> reply;
        got.status = Read(conn, object, &reply);
        if (got.status != 0) {
          // A read that fails still replies, but with the part before the payload and no data.
          EXPECT_EQ(reply.size(), size_t{ODS_BUFFER_DATA_OFFSET});
          return got;
        }
        EXPECT_EQ(Get<uint64_t>(reply, 48), object);
        const _tagODSDATAHDR header = HeaderOf(reply);
        got.headers.push_back(header);
        const std::vector<uint8_t> payload = PayloadOf(reply);
        // Logical stream 0 is the attribute stream. It is gathered apart, whatever its physical
        // stream id says.
        if (header.logicalStreamId == 0) {
          got.attributes.insert(got.attributes.end(), payload.begin(), payload.end());
          continue;
        }
        // Grows to the highest id met. If id 2 comes first there are three streams, with 0 and 1
        // left empty.
        if (got.streams.size() <= header.physicalStreamId)
          got.streams.resize(header.physicalStreamId + 1);
        auto& stream = got.streams[header.physicalStreamId];
        // Offsets count unpacked bytes within one physical stream, so each piece must begin
        // exactly where the last one ended.
        EXPECT_EQ(header.offset, stream.size());
        stream.insert(stream.end(), payload.begin(), payload.end());
      }
    }

   private:
    uint64_t compression_ = 0;
  };
};
