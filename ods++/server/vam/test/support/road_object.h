// A test object whose backup and restore opens and closes record each call
// (with the context they were given) and fail with a status when a test
// asks; its restore closes set the result bits the test chooses.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/util/util_guid.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

class RoadObject : public TestObject {
 public:
  RoadObject(const std::shared_ptr<YObject>& parent, const char* name)
      : TestObject(parent, TestRecord(1815, name)) {}

  TQ::YGuid BackupOpen(const Context& context, const TQ::YGuid& id, const TQ::YString& name,
                       const TQ::YString& options) override {
    Record("BackupOpen " + std::string(name.c_str()) + " " + options.c_str(), context, openFails);
    // The server's commits reach the index of an open object.
    FreshFileIndex(*context, "open " + std::string(name.c_str()));
    context->m_piecesManager.Cast<YPiecesBackupManager>()->Initialize(context.get(), id);
    return commit;
  }
  void BackupClose_Successful(const Context& context, const TQ::YGuid& id,
                              uint64_t value) override {
    Record("BackupClose_Successful " + std::string(TQ::YUtil::GuidToString(id).c_str()) + " " +
               std::to_string(value),
           context, closeFails);
  }
  void BackupClose_Fail(const Context& context) override {
    Record("BackupClose_Fail", context, closeFails);
  }
  void RestoreOpen(const Context& context, const TQ::YString& name,
                   const TQ::YString& options) override {
    Record("RestoreOpen " + std::string(name.c_str()) + " " + options.c_str(), context, openFails);
  }
  void RestoreClose_Successful(const Context& context, uint32_t& result) override {
    result |= restoreResult;
    Record("RestoreClose_Successful", context, closeFails);
  }
  void RestoreClose_Fail(const Context& context, uint32_t& result) override {
    result |= restoreResult;
    Record("RestoreClose_Fail", context, closeFails);
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Waits until count calls were recorded (closes may run on the thread
  // of a connection's loss).
  std::vector<std::string> WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return calls_.size() >= count; });
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // The context of the last call (not held).
  const YObjectContext* LastContext() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastContext_;
  }

  TQ::YGuid commit{0x1001, 7, 8, 9};
  uint32_t openFails = 0;   // a status for the opens to fail with
  uint32_t closeFails = 0;  // a status for the closes to fail with
  uint32_t restoreResult = 0;

 private:
  void Record(const std::string& call, const Context& context, uint32_t fails) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
      lastContext_ = context.get();
    }
    changed_.notify_all();
    if (fails)
      TQ::YRaise(VAM_EXC, fails, TQ::YERROR_KIND_STATUS, __LINE__, "test", "RoadObject",
                 VamDriver());
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  const YObjectContext* lastContext_ = nullptr;
};
