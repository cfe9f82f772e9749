// The enumeration's tests: an object of the test's class under the root
// with its context in a backup job, and a test object that records what
// the enumeration hands over (path, size, attributes, root flag, the
// thread's name and priority) before the base hand-over, and may act on
// each hand-over (fail it, cancel the context); its file streams only
// take the entries back.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/threads.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/thread/y_thread.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

struct HandOver {
  std::string path;
  uint64_t size;
  uint32_t attributes;
  bool root;
  std::string thread;
  int32_t priority;  // the thread's, as the platform keeps it
};

class RecordingObject : public TestObject {
 public:
  RecordingObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
      : TestObject(parent, info) {}

  void BackupFile(const Context& context, const Descriptor& descriptor, const TQ::YString& path,
                  const uint64_t& size, uint32_t attributes, bool root) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handed_.push_back({path, size, attributes, root, TQ::YThread::GetCurrentThreadName().c_str(),
                         platform::GetThreadPriority()});
    }
    if (onBackupFile) onBackupFile(context, path, root);
    YObject::BackupFile(context, descriptor, path, size, attributes, root);
  }

  // The streams only take the entries back: what an enumeration hands
  // over is the test's.
  void ProcessFileQueue(const StreamContext& context) override {
    for (;;) context->m_dispatchQueue->PutFreeEntry(GetNextFileEntry(context), true);
  }

  std::vector<HandOver> Handed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handed_;
  }
  // Each path handed over with the threads that handed it over, sorted.
  std::map<std::string, std::vector<std::string>> ThreadsByPath() {
    std::map<std::string, std::vector<std::string>> threads;
    for (const HandOver& h : Handed()) threads[h.path].push_back(h.thread);
    for (auto& entry : threads) std::sort(entry.second.begin(), entry.second.end());
    return threads;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    handed_.clear();
  }

  std::function<void(const Context&, const TQ::YString& path, bool root)> onBackupFile;

 private:
  std::mutex mutex_;
  std::vector<HandOver> handed_;
};

template <typename Object>
class EnumerationSuite : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    root_ = MakeChild(nullptr, "ROOT");
    object_ = std::make_shared<Object>(root_, TestRecord(1815, "File Systems"));
    root_->AddObject(object_);
    context_ = NewContext(object_);
  }
  void TearDown() override {
    context_.reset();
    root_->Deinitialize();
    VamSuite::TearDown();
  }

  // A context whose pieces store is ready for the pieces the enumeration
  // reports (excluded and failed paths), and whose file manager takes
  // what is handed over.
  std::shared_ptr<YObjectContext> NewContext(const std::shared_ptr<YObject>& object) {
    auto context = std::make_shared<YObjectContext>(object, &job_);
    context->m_headerManager.Initialize(context.get());
    TQ::YGuid ignored;
    context->m_piecesManager.Cast<YPiecesBackupManager>()->Initialize(ignored, context.get(),
                                                                      TQ::YGuid());
    context->m_fileManager->Initialize(context.get(), 1, true);
    return context;
  }

  static std::shared_ptr<TQ::YFileDescriptor> Folder(const char* path, const char* spec,
                                                     bool recursive) {
    auto descriptor = std::make_shared<TQ::YFileDescriptor>();
    descriptor->Initialize(path, spec, recursive, false);
    return descriptor;
  }

  ManagerScope scope_;
  YJobContext job_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
  std::shared_ptr<TestObject> root_;
  std::shared_ptr<Object> object_;
  std::shared_ptr<YObjectContext> context_;
};
