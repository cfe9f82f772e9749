// The class layer's service cursor of a view (command 31): its position
// is pushed and popped as an enumeration goes down and up. Copies share
// the service cursor; the last copy to let go releases it, once.
//
// Failures throw TQ::YError (level 400) with the function layer's status.
// Release and the destructor never throw. One object is used by one
// thread at a time; copies may live in other threads.
#pragma once

#include <cstdint>
#include <memory>

#include "dtb++/client/y_ent_view.h"

namespace DTB {

class YEntCursor : public TQ::YBase {
 public:
  YEntCursor();
  // Shares the view and allocates a cursor of it.
  explicit YEntCursor(uint64_t view);
  YEntCursor(const YEntCursor& other);
  ~YEntCursor() override;

  YEntCursor& operator=(const YEntCursor& other);

  operator uint64_t() const;
  uint64_t PushCount() const { return m_pushCount; }

  // Saves the service position.
  void operator++(int);
  // Restores the last saved position; nothing at push count 0.
  void operator--(int);
  // Lets go of the cursor; then cursor 0.
  void Release();
  // Release, push count 0, a new cursor of the same view.
  void Reset();
  // Release, then a new cursor of the view.
  void Allocate(const YEntView& view);

 private:
  void AllocateCursor(const char* function);

  YEntView m_view;
  // The service cursor, released when the last copy lets go.
  std::shared_ptr<const uint64_t> m_cursor;
  uint64_t m_pushCount;
};

}  // namespace DTB
