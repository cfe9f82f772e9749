// Pack files on a temporary machine: Windows paths below C:, the records of
// a pack file as the host sees them, crafted packs, and the outside checks
// made with standard tools.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sup/codec/sign.h"
#include "sup/core/handle_table.h"
#include "sup/file/pack_file.h"
#include "sup/file/pack_records.h"
#include "sup/test/support/file_layer_fixture.h"
#include "sup/test/support/shell_output.h"

// Drives the pack calls from tests and inspects the resulting files independently of them. The
// calling helpers turn names relative to C: into Windows paths, while the record walk and the
// signature check read the same file through its host path. The byte builder appends records to a
// string in call order, so its calls must follow the order wanted in the file, with the trailer
// after everything it is to sign. Both sides rely on one layout: a record starts with a 4-byte
// magic and a 4-byte length, and that length counts these 8 bytes too.
class PackTest : public FileLayerTest {
 protected:
  static constexpr const char* kKey = "pack-key";

  void TearDown() override {
    uint32_t open = 0;
    // Counted before the base TearDown, which takes down the handle tables this query reads.
    SvcGetResourceCountOfType(HANDLE_TYPE_PACK, &open);
    EXPECT_EQ(open, 0u) << "PACK handles left open";
    FileLayerTest::TearDown();
  }

  // "C:\a\b" for "a/b".
  static std::string Win(const std::string& relative) {
    std::string path = "C:\\" + relative;
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  static std::string Random(size_t size, uint32_t seed = 7) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated; pass another
    // seed for different content.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
  }
  // For shell arguments: the text must hold no single quote, which would end the quoting early.
  static std::string Quoted(const std::string& text) { return "'" + text + "'"; }

  uint32_t Create(const std::string& relative, uint64_t* pack, const std::string& key = kKey) {
    return SvcPack2Open(0, Win(relative).c_str(), 1, static_cast<uint32_t>(key.size()), key.data(),
                        pack);
  }
  uint32_t OpenForReading(const std::string& relative, uint64_t* pack,
                          const std::string& key = kKey) {
    return SvcPack2Open(0, Win(relative).c_str(), 0, static_cast<uint32_t>(key.size()), key.data(),
                        pack);
  }
  // Packs the files (relative to C:) under their stored names.
  void MakePack(const std::string& relative,
                const std::vector<std::pair<std::string, std::string>>& files,
                uint32_t compress = 1) {
    uint64_t pack = 0;
    // ASSERT leaves only this helper, not the calling test; a failure before the close also leaves
    // the pack handle to be reported in TearDown.
    ASSERT_EQ(Create(relative, &pack), 0u);
    for (const auto& file : files)
      ASSERT_EQ(SvcPack2AddFileEx(pack, 0, Win(file.first).c_str(), file.second.c_str(), compress),
                0u)
          << file.first;
    ASSERT_EQ(SvcPack2Finalize(pack), 0u);
    ASSERT_EQ(SvcPack2Close(pack), 0u);
  }
  uint32_t Extract(const std::string& pack, const std::string& directory,
                   const std::string& key = kKey) {
    uint64_t handle = 0;
    uint32_t status = OpenForReading(pack, &handle, key);
    if (status != 0) return status;
    status = SvcPack2Extract(handle, 0, Win(directory).c_str());
    // Closes even when extraction failed, so the status under test is returned without leaving a
    // handle behind. EXPECT is used because ASSERT cannot return from a non-void function.
    EXPECT_EQ(SvcPack2Close(handle), 0u);
    return status;
  }

  struct Record {
    uint32_t magic;
    uint32_t length;
    uint64_t offset;  // in the file
    std::string bytes;
    // The offset counts from the record's start, head included, so the first field after the head
    // is u32(8). There is no bounds check: at + 4 must not exceed the record's size.
    uint32_t u32(size_t at) const {
      uint32_t value = 0;
      memcpy(&value, bytes.data() + at, sizeof value);
      return value;
    }
  };
  std::vector<Record> Records(const std::string& relative) const {
    const std::string bytes = Content(relative);
    std::vector<Record> records;
    for (uint64_t at = 0; at + 8 <= bytes.size();) {
      Record record{};
      memcpy(&record.magic, bytes.data() + at, 4);
      memcpy(&record.length, bytes.data() + at + 4, 4);
      record.offset = at;
      // A length below 8 could not cover its own head, and 0 would keep the loop in place forever.
      // A bad or cut-off record ends the walk, and the records before it are still returned.
      if (record.length < 8 || at + record.length > bytes.size()) break;
      record.bytes = bytes.substr(at, record.length);
      records.push_back(record);
      at += record.length;
    }
    return records;
  }

  // The signature by the tools alone: SHA-1 of the key and everything
  // between the pack header and the trailer's signature length.
  void ExpectSignedByTools(const std::string& relative, const std::string& key = kKey) {
    const std::string host = Quoted(Host(relative));
    // The trailer is 53 bytes: 8 of head, 4 of signature length, 41 of signature. Dropping the
    // last 45 therefore keeps the trailer's own head in the digest, and starting at byte 13 skips
    // the 12-byte pack header.
    const std::string computed = ShellOutput("{ printf '%s' " + Quoted(key) + "; tail -c +13 " +
                                             host + " | head -c -45; } | sha1sum | cut -c1-40");
    const std::string stored = ShellOutput("tail -c 41 " + host + " | head -c 40");
    // The stored text is cut out by byte count and has no line end, while cut prints one after the
    // digest.
    EXPECT_EQ(computed, stored + "\n") << relative;
  }
  // Whether diff -r finds the two host folders (below the machine) equal.
  bool SameTree(const std::string& left, const std::string& right) const {
    // Paths start at the machine root, not at C:, so a folder on the drive is given as "C/name".
    // diff also exits non-zero when a folder is missing, which gives false.
    return system(("diff -r " + Quoted(machine_.root() + "/" + left) + " " +
                   Quoted(machine_.root() + "/" + right) + " >/dev/null 2>&1")
                      .c_str()) == 0;
  }
};

// Builds pack files byte by byte, for the records no writer makes; the
// trailer is signed with the key.
class PackBytes {
 public:
  // Every builder starts with a regular header; calling Header again appends a second one.
  PackBytes() { Header(); }
  PackBytes& Head(uint32_t magic, uint32_t length) {
    Put(magic);
    Put(length);
    return *this;
  }
  // The length is only the declared one: 12 bytes are written whatever it says.
  PackBytes& Header(uint32_t length = 12) {
    Head(PACK_MAGIC_HEADER, length);
    Put(1u);
    return *this;
  }
  PackBytes& File(const std::string& name, uint64_t length, bool nul = true) {
    // The fixed part is 8 + 4 + 8 = 20 bytes, so "a.txt" with its NUL declares 26. The file length
    // is written as given and need not match the data that follows.
    Head(PACK_MAGIC_FILE, static_cast<uint32_t>(20 + name.size() + (nul ? 1 : 0)));
    Put(0x20u);
    Put(static_cast<uint32_t>(length));
    Put(static_cast<uint32_t>(length >> 32));
    bytes_ += name;
    if (nul) bytes_ += '\0';
    return *this;
  }
  PackBytes& Data(const std::string& stored, uint32_t compressed, uint32_t raw) {
    return DataWithLengths(stored, compressed, static_cast<uint32_t>(stored.size()), raw);
  }
  PackBytes& DataWithLengths(const std::string& stored, uint32_t compressed, uint32_t storedLength,
                             uint32_t raw) {
    // The record length follows the bytes really appended, so a false storedLength contradicts the
    // record without shifting the next one.
    Head(PACK_MAGIC_DATA, static_cast<uint32_t>(20 + stored.size()));
    Put(compressed);
    Put(storedLength);
    Put(raw);
    bytes_ += stored;
    return *this;
  }
  PackBytes& Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  // The trailer with the signature of everything written so far.
  PackBytes& Trailer(const std::string& key) {
    Head(PACK_MAGIC_TRAILER, 53);
    uint64_t sign = 0;
    EXPECT_EQ(SvcSignAllocate(&sign), 0u);
    EXPECT_EQ(SvcSignInitializeForSigning(sign, static_cast<uint32_t>(key.size()), key.data()), 0u);
    // The head is already appended and so is signed too, while the 12 header bytes are left out,
    // matching the range ExpectSignedByTools hashes.
    EXPECT_EQ(SvcSignDigest(sign, static_cast<uint32_t>(bytes_.size() - 12), bytes_.data() + 12),
              0u);
    char signature[41];
    uint32_t length = 0;
    EXPECT_EQ(SvcSignFinalizeSigning(sign, &length, signature), 0u);
    SvcSignRelease(sign);
    Put(length);
    // All 41 bytes go in, the one after the 40 digits included, to fill the declared 53.
    bytes_.append(signature, sizeof signature);
    return *this;
  }
  // Takes a host path, not a Windows one; the temporary stream is flushed and closed at the end of
  // the statement.
  void WriteTo(const std::string& host) const { std::ofstream(host, std::ios::binary) << bytes_; }

 private:
  void Put(uint32_t value) { bytes_.append(reinterpret_cast<const char*>(&value), 4); }
  std::string bytes_;
};
