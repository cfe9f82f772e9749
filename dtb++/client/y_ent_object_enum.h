// Walks the objects below a catalog object, one level or the whole
// subtree, handing them out one at a time. The containers entered are kept
// on a stack, and one service cursor's position is pushed and popped as
// the walk goes down and up. A derived class may mark an entry in
// PushFindStack to have that container reported after its children.
//
// Copies share the service cursor, which is released once, by the last.
// Failures throw TQ::YError (level 400): Begin when the start object
// cannot be read, Enum for a failed child read other than 64 (no further
// child). After a throw, Begin starts afresh. One thread at a time;
// several enumerators may walk one view.
#pragma once

#include <cstdint>
#include <deque>

#include "dtb++/client/y_ent_cursor.h"
#include "dtb++/client/y_ent_object.h"
#include "dtb++/client/y_ent_path.h"

namespace DTB {

class YEntObjectEnum : public TQ::YBase {
 public:
  struct _tagFIND_STACK {
    // Aligned: the records are packed, their ids are read as words.
    alignas(8) _tagDTBOBJECT object;  // the container
    alignas(8) _tagDTBOBJECT child;   // the last child read below it
    uint8_t mark;                     // report the container after its children
  };

  YEntObjectEnum();
  YEntObjectEnum(const YEntView& view, const YObjId& start, bool recursive, uint32_t options);
  YEntObjectEnum(const YEntObjectEnum& other);
  YEntObjectEnum& operator=(const YEntObjectEnum& other);
  ~YEntObjectEnum() override;

  // Starts a walk over the children of the start object.
  virtual void Begin(const YEntView& view, const YObjId& start, bool recursive, uint32_t options);
  // Unwinds the stack.
  virtual void End();
  // The next object; false when the walk is over.
  virtual bool Enum();
  // When the current object is a container, the next Enum does not enter
  // it.
  virtual void Skip();
  virtual YEntObject GetObject() const;
  // Asked of the catalog once per step.
  virtual const YEntPath& GetPath() const;

 protected:
  virtual void PushFindStack(_tagFIND_STACK& entry);
  virtual void PopFindStack(const _tagFIND_STACK& entry);
  void CreateFindStack(const _tagDTBOBJECT& record);
  void CreateFindStack(const YObjId& id);
  void GetNextFirst(_tagFIND_STACK& entry);
  // 0 and 64 end a level quietly; any other code is thrown.
  void ResourceError(uint32_t status) const;

  const YEntView& GetView() const { return m_view; }
  YEntCursor& GetCursor() { return m_cursor; }
  uint32_t GetOptions() const { return m_options; }

 private:
  enum : uint32_t { FIRST_CHILD = 0, READING = 1, EXHAUSTED = 2 };

  uint32_t m_state;
  alignas(8) _tagDTBOBJECT m_current;
  mutable YEntPath m_path;
  mutable uint8_t m_pathValid;
  uint8_t m_skip;
  uint8_t m_recursive;
  std::deque<_tagFIND_STACK> m_stack;
  YEntView m_view;
  YEntCursor m_cursor;
  uint32_t m_options;
};

}  // namespace DTB
