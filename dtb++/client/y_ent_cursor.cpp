/*
 * Keeps a service cursor in a shared pointer whose deleter releases it on the service, so copies
 * can share one cursor. The ++ and -- operators push and pop the position of that cursor, and each
 * object counts its own pushes to know when there is nothing left to pop.
 */
#include "dtb++/client/y_ent_cursor.h"

#include "dtb++/client/y_ent_check.h"
#include "dtb/client/object_calls.h"

namespace DTB {

namespace {

const char kSource[] = "dtb++\\client\\YEntCursor";

}  // namespace

YEntCursor::YEntCursor() : YBase("YEntCursor", true), m_pushCount(0) {}

YEntCursor::YEntCursor(uint64_t view) : YBase("YEntCursor", true), m_view(view), m_pushCount(0) {
  AllocateCursor("DTB::YEntCursor::YEntCursor");
}

// The count is copied as it stands and then runs separately, while the position on the service
// remains common to all copies.
YEntCursor::YEntCursor(const YEntCursor& other)
    : YBase(other),
      m_view(other.m_view),
      m_cursor(other.m_cursor),
      m_pushCount(other.m_pushCount) {}

YEntCursor::~YEntCursor() { Release(); }

YEntCursor& YEntCursor::operator=(const YEntCursor& other) {
  if (&other == this) return *this;
  m_view = other.m_view;
  m_cursor = other.m_cursor;
  m_pushCount = other.m_pushCount;
  return *this;
}

YEntCursor::operator uint64_t() const { return m_cursor ? *m_cursor : 0; }

void YEntCursor::AllocateCursor(const char* function) {
  uint64_t cursor = 0;
  YEntCheck(EntAllocateCursor(m_view, &cursor), CRITICAL, __LINE__, kSource, function);
  // The deleter captures the view's number by value, because the last copy may let go after this
  // object is gone.
  const uint64_t view = m_view;
  m_cursor.reset(new uint64_t(cursor), [view](const uint64_t* held) {
    EntReleaseCursor(view, *held);
    delete held;
  });
}

void YEntCursor::operator++(int) {
  YEntCheck(EntPushCursor(m_view, *this), CRITICAL, __LINE__, kSource,
            "DTB::YEntCursor::operator ++");
  // Counted only after the push succeeded, so a failed one leaves nothing to pop.
  ++m_pushCount;
}

void YEntCursor::operator--(int) {
  if (m_pushCount == 0) return;
  // Lowered before the call, so a pop that fails still uses up its level.
  --m_pushCount;
  YEntCheck(EntPopCursor(m_view, *this), CRITICAL, __LINE__, kSource,
            "DTB::YEntCursor::operator --");
}

void YEntCursor::Release() { m_cursor.reset(); }

void YEntCursor::Reset() {
  Release();
  m_pushCount = 0;
  AllocateCursor("DTB::YEntCursor::Reset");
}

void YEntCursor::Allocate(const YEntView& view) {
  Release();
  m_view = view;
  AllocateCursor("DTB::YEntCursor::Allocate");
}

}  // namespace DTB
