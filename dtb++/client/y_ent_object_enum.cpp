/*
 * Runs a depth-first walk without recursion. Begin pushes the start object; each Enum step takes
 * the top entry, asks GetNextFirst for its first or next child, and either descends, hands the
 * child out or, when the level is exhausted, drops back to the parent. m_state says which read
 * comes next, and PushFindStack and PopFindStack keep the service cursor's depth in step with the
 * stack.
 */
#include "dtb++/client/y_ent_object_enum.h"

#include <cstring>

#include "dtb++/client/y_ent_check.h"
#include "dtb/client/object_calls.h"

namespace DTB {

namespace {

const char kSource[] = "dtb++\\client\\YEntObjectEnum";

}  // namespace

YEntObjectEnum::YEntObjectEnum()
    : YBase("YEntObjectEnum", true),
      m_state(FIRST_CHILD),
      m_current{},
      m_pathValid(0),
      m_skip(0),
      m_recursive(0),
      m_options(0) {}

YEntObjectEnum::YEntObjectEnum(const YEntView& view, const YObjId& start, bool recursive,
                               uint32_t options)
    : YEntObjectEnum() {
  m_view = view;
  m_cursor.Allocate(m_view);
  // Virtual calls made here resolve to this class, so a derived PushFindStack is not reached; a
  // derived class that marks entries has to call Begin from its own constructor, as YEntJobEnum
  // does.
  Begin(view, start, recursive, options);
}

YEntObjectEnum::YEntObjectEnum(const YEntObjectEnum& other)
    : YBase(other),
      m_state(other.m_state),
      m_current(other.m_current),
      m_path(other.m_path),
      m_pathValid(other.m_pathValid),
      m_skip(other.m_skip),
      m_recursive(other.m_recursive),
      m_stack(other.m_stack),
      m_view(other.m_view),
      m_cursor(other.m_cursor),
      m_options(other.m_options) {}

YEntObjectEnum& YEntObjectEnum::operator=(const YEntObjectEnum& other) {
  if (&other == this) return *this;
  m_state = other.m_state;
  m_current = other.m_current;
  m_path = other.m_path;
  m_pathValid = other.m_pathValid;
  m_skip = other.m_skip;
  m_recursive = other.m_recursive;
  m_stack = other.m_stack;
  m_view = other.m_view;
  m_cursor = other.m_cursor;
  m_options = other.m_options;
  return *this;
}

YEntObjectEnum::~YEntObjectEnum() { End(); }

void YEntObjectEnum::Begin(const YEntView& view, const YObjId& start, bool recursive,
                           uint32_t options) {
  End();
  m_view = view;
  m_cursor.Allocate(m_view);
  memset(&m_current, 0, sizeof(m_current));
  m_cursor.Reset();
  m_options = options;
  m_recursive = recursive;
  m_state = FIRST_CHILD;
  m_pathValid = 0;
  m_skip = 0;
  CreateFindStack(start);
}

void YEntObjectEnum::End() {
  while (!m_stack.empty()) {
    try {
      // One step up for each entry, undoing the increment made when it was pushed.
      m_cursor--;
    } catch (const TQ::YError&) {
      // The service position is lost; the next Begin resets the cursor.
      m_stack.clear();
      break;
    }
    m_stack.pop_back();
  }
}

bool YEntObjectEnum::Enum() {
  while (!m_stack.empty()) {
    _tagFIND_STACK entry = m_stack.back();
    // The entry is off the stack while it is read; if the read throws it is not put back, and only
    // Begin, which resets the cursor, gives a usable walk again.
    m_stack.pop_back();
    GetNextFirst(entry);
    if (m_state == EXHAUSTED) {
      PopFindStack(entry);
      // The parent has already given its first child, so it continues with the next one.
      m_state = READING;
      if (entry.mark) {
        m_current = entry.object;
        return true;
      }
      continue;
    }
    m_stack.push_back(entry);
    if ((entry.child.flags & DTB_OBJ_CONTAINER) && m_recursive) {
      m_state = FIRST_CHILD;
      CreateFindStack(entry.child);
      // With a mark set in PushFindStack the loop goes on to the children. For a container A
      // holding x, a marked walk yields x then A, an unmarked one A then x.
      if (!m_stack.back().mark) return true;
      continue;
    }
    return true;
  }
  return false;
}

void YEntObjectEnum::Skip() {
  // Acts on the next first-child read; on a plain object the flag would wait and close off a later
  // container instead.
  if (m_current.flags & DTB_OBJ_CONTAINER) m_skip = 1;
}

YEntObject YEntObjectEnum::GetObject() const { return YEntObject(m_current); }

const YEntPath& YEntObjectEnum::GetPath() const {
  if (!m_pathValid) {
    m_path.GetPath(m_view, m_current.objectId, 0);
    m_pathValid = 1;
  }
  return m_path;
}

void YEntObjectEnum::PushFindStack(_tagFIND_STACK& entry) {
  m_cursor++;
  m_stack.push_back(entry);
}

void YEntObjectEnum::PopFindStack(const _tagFIND_STACK&) { m_cursor--; }

void YEntObjectEnum::CreateFindStack(const _tagDTBOBJECT& record) {
  _tagFIND_STACK entry;
  memset(&entry, 0, sizeof(entry));
  entry.object = record;
  PushFindStack(entry);
}

void YEntObjectEnum::CreateFindStack(const YObjId& id) {
  _tagDTBOBJECT record{};
  YEntCheck(EntGetObject(m_view, &id, m_options, &record), CRITICAL, __LINE__, kSource,
            "DTB::YEntObjectEnum::CreateFindStack");
  CreateFindStack(record);
}

void YEntObjectEnum::GetNextFirst(_tagFIND_STACK& entry) {
  m_pathValid = 0;
  switch (m_state) {
    case FIRST_CHILD: {
      uint32_t status = 0;
      if (!m_skip)
        status = EntGetFirstChildObjectEx(m_view, m_cursor, &entry.object.objectId, m_options,
                                          &entry.child);
      if (!m_skip && status == 0) {
        m_state = READING;
        m_current = entry.child;
        break;
      }
      // A skipped level ends like an empty one: status is still 0, so nothing is thrown and Enum
      // pops the entry.
      m_skip = 0;
      m_state = EXHAUSTED;
      ResourceError(status);
      break;
    }
    case READING: {
      const uint32_t status = EntGetNextChildObjectEx(m_view, m_cursor, m_options, &entry.child);
      if (status == 0) {
        m_current = entry.child;
        break;
      }
      m_state = EXHAUSTED;
      ResourceError(status);
      break;
    }
    default:
      m_current = entry.child;
      break;
  }
}

void YEntObjectEnum::ResourceError(uint32_t status) const {
  if (status == 0 || status == 64) return;
  TQ::YRaise(CRITICAL, status, 0, __LINE__, kSource, "DTB::YEntObjectEnum::ResourceError");
}

}  // namespace DTB
