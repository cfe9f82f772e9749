// The object XML a "ktspeer backup" store holds of an object, found by
// the end of its scan path; empty when the store holds none.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "peer/peer_store.h"

inline std::string StoredObjectXml(const std::string& storeDir, const std::string& scanPath) {
  std::string name = scanPath;
  for (char& c : name)
    if (c == '/') c = '\\';
  PeerStore store(storeDir);
  for (const std::string& held : store.Objects()) {
    if (held.size() < name.size() || held.compare(held.size() - name.size(), name.size(), name))
      continue;
    PeerStoreObject object;
    std::string error;
    EXPECT_TRUE(store.Load(held, &object, &error)) << error;
    std::string xml, part;
    for (const PeerStoreStream& stream : object.objectStreams)
      for (const PeerStorePart& piece : stream.parts)
        if (store.ReadContent(piece.hash, &part)) xml += part;
    while (!xml.empty() && xml.back() == '\0') xml.pop_back();
    return xml;
  }
  return "";
}
