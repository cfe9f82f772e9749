// Reading, writing and taking apart whole backup streams through the
// kernel32-style calls, for the backup-stream tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/backup_layout.h"
#include "platform/backup_streams.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"

struct ParsedStream {
  uint32_t id;
  uint32_t attributes;
  uint64_t size;
  std::u16string name;
  std::string data;
};

// Splits bytes in the backup layout; a torn stream fails the test.
inline std::vector<ParsedStream> SplitStreams(const std::string& bytes) {
  std::vector<ParsedStream> streams;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < platform::kStreamHeaderSize) {
      ADD_FAILURE() << "torn header at " << at;
      break;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const platform::StreamHeader h = platform::ParseStreamHeader(p);
    if (bytes.size() - at - platform::kStreamHeaderSize < h.nameSize) {
      ADD_FAILURE() << "torn name at " << at;
      break;
    }
    ParsedStream s{h.id, h.attributes, h.size, std::u16string(h.nameSize / 2, u'\0'), ""};
    for (size_t i = 0; i < s.name.size(); ++i)
      s.name[i] = platform::Get16(p + platform::kStreamHeaderSize + 2 * i);
    at += platform::kStreamHeaderSize + h.nameSize;
    if (bytes.size() - at < h.size) {
      ADD_FAILURE() << "torn stream " << h.id << " at " << at;
      break;
    }
    s.data = bytes.substr(at, size_t(h.size));
    at += size_t(h.size);
    streams.push_back(s);
  }
  return streams;
}

inline std::vector<uint32_t> StreamIds(const std::vector<ParsedStream>& streams) {
  std::vector<uint32_t> ids;
  for (const auto& s : streams) ids.push_back(s.id);
  return ids;
}

// Every byte BackupRead gives in reads of chunk bytes, the context aborted.
inline std::string ReadAllStreams(HANDLE file, bool security = true, uint32_t chunk = 4096) {
  std::string all;
  std::vector<BYTE> buffer(chunk);
  void* context = nullptr;
  for (;;) {
    DWORD done = 0;
    if (!platform::BackupRead(file, buffer.data(), chunk, &done, FALSE, security, &context)) {
      ADD_FAILURE() << "BackupRead failed with " << platform::GetLastError();
      break;
    }
    if (done == 0) break;
    all.append(reinterpret_cast<const char*>(buffer.data()), done);
  }
  DWORD done = 0;
  EXPECT_TRUE(platform::BackupRead(file, nullptr, 0, &done, TRUE, FALSE, &context));
  EXPECT_EQ(context, nullptr);
  return all;
}

// Writes bytes with BackupWrite in pieces of piece bytes; the error of the
// first failing call (0: none), the context aborted.
inline uint32_t WriteAllStreams(HANDLE file, const std::string& bytes, size_t piece = 65536,
                                bool security = true) {
  void* context = nullptr;
  uint32_t error = 0;
  for (size_t at = 0; at < bytes.size() && !error; at += piece) {
    std::string part = bytes.substr(at, piece);
    DWORD done = 0;
    if (!platform::BackupWrite(file, reinterpret_cast<BYTE*>(&part[0]), DWORD(part.size()), &done,
                               FALSE, security, &context))
      error = platform::GetLastError();
    else
      EXPECT_EQ(done, part.size());
  }
  DWORD done = 0;
  EXPECT_TRUE(platform::BackupWrite(file, nullptr, 0, &done, TRUE, FALSE, &context));
  return error;
}
