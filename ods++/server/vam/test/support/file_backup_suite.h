// The file backup streams of a test object in a Windows backup job: its
// context's managers made ready as the backup open makes them, files
// submitted as the enumeration submits them, and the pieces pulled as the
// header suite pulls them. The object records every path its streams
// back up (entry, path, result, stream) and lets a test act before a path
// is backed up or replace the open.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ods++/server/vam/file/y_file_backup_manager.h"
#include "support/header_suite.h"

class StreamObject : public TestObject {
 public:
  struct Call {
    std::string entryPath;
    std::string path;
    uint32_t attributes;
    uint32_t result;
    uint32_t stream;
    // The entry as the stream received it.
    uint32_t kind;
    uint64_t size;
    uint32_t entryAttributes;
    bool parents;
    bool isFolder;
  };

  using TestObject::TestObject;
  using YObject::BackupFile;

  uint32_t BackupFile(const StreamContext& context, const Entry& entry, uint32_t attributes,
                      const TQ::YString& path) override {
    if (beforeFile) beforeFile(*entry, path);
    const uint32_t result = IFileBackup::BackupFile(context, entry, attributes, path);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(Call{entry->m_path.c_str(), path.c_str(), attributes, result,
                          context->GetStreamNumber(), entry->m_kind, entry->m_size,
                          entry->m_attributes, entry->m_backupParentFolders, entry->m_isFolder});
    changed_.notify_all();
    return result;
  }
  uint32_t BackupFileOpen(const StreamContext& context, const Entry& entry, uint32_t attributes,
                          const TQ::YString& path) override {
    if (onOpen) onOpen(path);
    return IFileBackup::BackupFileOpen(context, entry, attributes, path);
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The paths backed up for one entry, in order, with their results.
  std::vector<std::pair<std::string, uint32_t>> PathsOf(const std::string& entryPath) {
    std::vector<std::pair<std::string, uint32_t>> paths;
    for (const Call& call : Calls())
      if (call.entryPath == entryPath) paths.emplace_back(call.path, call.result);
    return paths;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // Waits until count paths were backed up.
  void WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return calls_.size() >= count; });
  }

  std::function<void(const YFileBackupEntry&, const TQ::YString&)> beforeFile;
  std::function<void(const TQ::YString&)> onOpen;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// A gate the streams wait at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Until count threads wait at the gate.
  void WaitForWaiters(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

class FileBackupSuite : public HeaderSuite {
 protected:
  // Room for every piece a test makes before it pulls them.
  static constexpr const char* kRoomyStore =
      "<Options><Option Type=\"Pieces\" EntryCount=\"2000\"/></Options>";

  void SetUp() override {
    HeaderSuite::SetUp();
    files_ = std::make_shared<StreamObject>(root_, TestRecord(1815, "Files"));
    root_->AddObject(files_);
    descriptor_ = std::make_shared<TQ::YFileDescriptor>();
    descriptor_->Initialize("C:\\d", "*", true, false);
  }
  void TearDown() override {
    // The streams end before the object goes.
    context_.reset();
    files_.reset();
    HeaderSuite::TearDown();
  }

  // The context of the object with its managers ready and its streams
  // started; options are the object's options document (a roomy store
  // when empty).
  YFileBackupManager& Start(uint32_t streams, bool allowFailures, std::string options = "") {
    context_.reset();
    context_ = std::make_shared<YObjectContext>(files_, &job_);
    context_->m_optionsXml.Parse(options.empty() ? kRoomyStore : options.c_str());
    TQ::YGuid ignored;
    Pieces().Initialize(ignored, context_.get(), TQ::YGuid());
    context_->m_headerManager.Initialize(context_.get());
    Manager().Initialize(context_.get(), streams, allowFailures);
    return Manager();
  }
  YFileBackupManager& Manager() { return *context_->m_fileManager.Cast<YFileBackupManager>(); }

  // As the object's enumeration hands a file over.
  void Submit(const std::string& path, uint64_t size, uint32_t attributes = 0,
              bool parents = false, uint32_t kind = YFileBackupEntry::KIND_BACKUP,
              bool isFolder = false) {
    const TQ::YString text(path.c_str());
    Manager().SubmitFile(descriptor_, text, size, attributes, parents, kind, isFolder, 0);
  }
  // The streams ended as the data thread ends them, then every piece.
  std::vector<TestPiece> Finish() {
    Manager().Deinitialize();
    return Pull();
  }

  // The code of the error a call throws; 0 for none.
  static uint32_t CodeOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const TQ::YError& error) {
      return error.GetCcode();
    }
    return 0;
  }
  // The pieces of one type.
  static std::vector<TestPiece> OfType(const std::vector<TestPiece>& pieces, uint32_t type) {
    std::vector<TestPiece> out;
    for (const TestPiece& piece : pieces)
      if (piece.header()->type == type) out.push_back(piece);
    return out;
  }

  std::shared_ptr<StreamObject> files_;
  std::shared_ptr<TQ::YFileDescriptor> descriptor_;
};
