// A file seam that stands in for Windows' backup streams and raw encrypted
// files: BackupRead serves crafted bytes, BackupWrite records, BackupSeek
// skips, and each can be made short or to fail. Installed for its lifetime.
// The raw export hands over crafted chunks and counts the callback calls
// begun and returned; the import collects what it is given.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "sup++/test/support/crafted_streams.h"

class BackupStreamFake : public platform::FileSystemWrapper {
 public:
  BackupStreamFake() : FileSystemWrapper(platform::Files()) {
    previous_ = platform::SetFiles(this);
  }
  ~BackupStreamFake() override { platform::SetFiles(previous_); }
  BackupStreamFake(const BackupStreamFake&) = delete;
  BackupStreamFake& operator=(const BackupStreamFake&) = delete;

  // --- backup streams ---
  std::vector<uint8_t> source;  // what BackupRead serves
  size_t position = 0;
  uint32_t readCap = UINT32_MAX;  // at most this many bytes a read
  size_t emptyFrom = SIZE_MAX;    // reads from here on deliver nothing
  uint32_t readError = 0;
  uint32_t reads = 0;
  std::vector<uint8_t> written;
  std::vector<uint32_t> writeLengths;
  uint32_t writeShortBy = 0;
  std::vector<uint64_t> seeks;
  bool shortSeek = false;
  int liveContexts = 0;
  std::vector<bool> abortSecurity;  // processSecurity of each aborting call

  uint32_t BackupRead(HANDLE, uint8_t* buffer, uint32_t length, uint32_t* done, bool abort,
                      bool processSecurity, void** context) override {
    *done = 0;
    if (abort) return End(context, processSecurity);
    Begin(context);
    ++reads;
    if (readError) return readError;
    size_t n = std::min<size_t>({length, readCap, source.size() - position});
    if (position >= emptyFrom) n = 0;
    if (n) std::memcpy(buffer, &source[position], n);
    position += n;
    *done = uint32_t(n);
    return 0;
  }
  uint32_t BackupWrite(HANDLE, const uint8_t* buffer, uint32_t length, uint32_t* done, bool abort,
                       bool processSecurity, void** context) override {
    *done = 0;
    if (abort) return End(context, processSecurity);
    Begin(context);
    writeLengths.push_back(length);
    const uint32_t n = length > writeShortBy ? length - writeShortBy : 0;
    written.insert(written.end(), buffer, buffer + n);
    *done = n;
    return 0;
  }
  uint32_t BackupSeek(HANDLE, uint64_t count, uint64_t* seeked, void** context) override {
    Begin(context);
    seeks.push_back(count);
    const uint64_t n = shortSeek ? count - 1 : std::min<uint64_t>(count, source.size() - position);
    position += n;
    *seeked = n;
    return 0;
  }

  // --- raw encrypted files ---
  uint32_t openError = 0;
  uint32_t opens = 0;
  uint32_t openFlags = 0;
  std::string openPath;
  std::vector<std::vector<uint8_t>> chunks;  // what the export hands over
  bool endCall = true;                       // the export ends with length 0
  uint32_t exportError = 0;                  // the export's result
  std::atomic<uint32_t> exportEntered{0};
  std::atomic<uint32_t> exportReturned{0};
  uint32_t importAsk = 7000;  // the import's length per call
  uint32_t importError = 0;   // the import fails at once with it
  std::vector<uint8_t> imported;
  std::atomic<bool> importEnded{false};
  int rawContexts = 0;

  uint32_t OpenEncryptedFileRaw(const std::string& path, uint32_t flags, void** context) override {
    ++opens;
    openPath = path;
    openFlags = flags;
    if (openError) return openError;
    *context = &rawContexts;
    ++rawContexts;
    return 0;
  }
  uint32_t ReadEncryptedFileRaw(platform::EncryptedExport exporter, void* callbackContext,
                                void*) override {
    for (std::vector<uint8_t>& chunk : chunks) {
      ++exportEntered;
      exporter(chunk.data(), callbackContext, uint32_t(chunk.size()));
      ++exportReturned;
    }
    if (exportError) return exportError;
    if (endCall) exporter(nullptr, callbackContext, 0);
    return 0;
  }
  uint32_t WriteEncryptedFileRaw(platform::EncryptedImport importer, void* callbackContext,
                                 void*) override {
    if (importError) return importError;
    std::vector<uint8_t> buffer(importAsk);
    for (;;) {
      uint32_t length = importAsk;
      const uint32_t status = importer(buffer.data(), callbackContext, &length);
      if (status != 0) return status;
      if (length == 0) break;
      imported.insert(imported.end(), buffer.begin(), buffer.begin() + length);
    }
    importEnded = true;
    return 0;
  }
  void CloseEncryptedFileRaw(void*) override { --rawContexts; }

 private:
  void Begin(void** context) {
    if (*context) return;
    *context = &liveContexts;
    ++liveContexts;
  }
  uint32_t End(void** context, bool processSecurity) {
    abortSecurity.push_back(processSecurity);
    if (*context) --liveContexts;
    *context = nullptr;
    return 0;
  }

  platform::FileSystem* previous_;
};
