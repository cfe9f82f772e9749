// Packets of the object data stream service as a session peer sends
// them: fields put and read at their offsets, one command on a
// connection, and catalog paths of class ids.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "dtb/client/path.h"
#include "ods/client/ods_commands.h"
#include "sup/test/support/session_command.h"

struct OdsPackets {
  // A path of components of these class ids.
  static std::vector<uint8_t> PathOf(std::initializer_list<uint32_t> classes) {
    std::vector<uint8_t> bytes(ODS_SCAN_PATH_SIZE);
    auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(bytes.data());
    for (uint32_t classId : classes) {
      _tagDTBCOMP component{};
      component.classId = classId;
      component.nameType = 5;
      snprintf(component.name, sizeof(component.name), "c%u", classId);
      EXPECT_EQ(EntAppendPathComponent(path, &component, ODS_SCAN_PATH_SIZE), 0u);
    }
    bytes.resize(EntGetPathLength(path));
    return bytes;
  }

  static uint32_t Send(uint64_t conn, uint32_t command, uint32_t length,
                       const std::function<void(uint8_t*)>& fill,
                       std::vector<uint8_t>* reply = nullptr) {
    std::vector<uint8_t> ignored;
    return SendSessionCommand(conn, ODS_SERVICE_ID, command, length, fill,
                              reply ? reply : &ignored);
  }
  template <typename T>
  static void Put(uint8_t* at, size_t offset, const T& value) {
    memcpy(at + offset, &value, sizeof(value));
  }
  template <typename T>
  static T Get(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
  }
};
