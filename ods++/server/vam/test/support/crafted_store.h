// Crafted files of the test peer's store: a Windows file metadata header
// naming the paths a test chooses, and the streams that carry it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "peer/peer_store.h"
#include "sup/test/support/stream_hash.h"

// A Windows file metadata header of a file of size bytes whose path list
// holds the entries ("PATH*SHORT"), with pathCount count.
inline std::string MetadataHeader(const std::vector<std::string>& entries, uint32_t count,
                                  uint64_t size) {
  std::string list;
  for (const std::string& entry : entries) {
    for (char c : entry) list += std::string{c, '\0'};
    list.append(4, '\0');
  }
  list += std::string("\n\0\n\0", 4);
  std::string header(136, '\0');
  const auto put32 = [&](size_t at, uint32_t v) { memcpy(&header[at], &v, 4); };
  const auto put64 = [&](size_t at, uint64_t v) { memcpy(&header[at], &v, 8); };
  put32(0, 0x41333333);
  put32(4, 0xFEFFEF01);
  put32(16, static_cast<uint32_t>(136 + list.size()));
  put64(20, size);
  put32(28, 0x20);
  const uint64_t time = 133000000000000000ull;  // a FILETIME in 2022
  put64(32, time);
  put64(40, time);
  put64(48, time);
  put32(132, count);
  return header + list;
}

// A stream of a crafted store, its bytes put into the store.
inline PeerStoreStream CraftedStream(PeerStore& store, uint32_t dataType, uint32_t streamType,
                                     const std::string& bytes) {
  PeerStoreStream s;
  s.dataType = dataType;
  s.streamType = streamType;
  s.length = bytes.size();
  s.hash = StreamHash(bytes);
  if (!bytes.empty()) {
    EXPECT_TRUE(store.PutContent(s.hash, bytes.data(), bytes.size()));
    s.parts.push_back({0, static_cast<uint32_t>(bytes.size()), s.hash});
  }
  return s;
}
// The metadata stream of a file whose header lists path alone.
inline PeerStoreStream CraftedMetadata(PeerStore& store, const std::string& path, uint32_t count,
                                       uint64_t size) {
  return CraftedStream(store, 3, 0, MetadataHeader({path + "*"}, count, size));
}
// The store sends its files in the order of their keys.
inline void AddCraftedFile(PeerStoreObject& object, const std::string& key,
                           std::vector<PeerStoreStream> streams) {
  PeerStoreFile& file = object.files[key];
  file.databaseId = static_cast<uint32_t>(object.files.size());
  file.streams = std::move(streams);
}
