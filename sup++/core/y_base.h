// The root of the class layer's objects: a class tag, the process-wide
// live-object count and allocation from the tracked memory (the class heap).
#pragma once

#include <cstddef>
#include <cstdint>

namespace TQ {

class YBase {
 public:
  // tracked: register with the object tracker (debug builds) while alive.
  // The tag is cut to 31 bytes on a character boundary.
  YBase(const char* classTag, bool tracked);
  // The copy is counted and tracked as a new object with the same tag.
  YBase(const YBase& other);
  // An object keeps its own tag and tracking.
  YBase& operator=(const YBase&) { return *this; }
  virtual ~YBase();

  const char* GetClassTag() const { return m_classTag; }

  // The class heap: blocks of the tracked memory described "Sup++: Class
  // heap of N bytes". A failure throws TQ::YError (level 400, status 14)
  // without a trace line; nothing is then allocated.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const char* file, uint32_t line);
  static void* operator new[](size_t size);
  static void* operator new[](size_t size, const char* file, uint32_t line);
  static void operator delete(void* block, size_t size);
  static void operator delete[](void* block, size_t size);
  // Release the block when a constructor throws after a new with a source
  // position.
  static void operator delete(void* block, const char* file, uint32_t line);
  static void operator delete[](void* block, const char* file, uint32_t line);

 protected:
  // Counts the object, stores its tag and registers it when tracked.
  void Construct(const char* classTag);

 private:
  bool m_tracked;
  char m_classTag[32];
};

// An object that wraps a handle of the function layer and may or may not
// own it (and so release it when destroyed).
class YOwnedBase : public YBase {
 public:
  explicit YOwnedBase(const char* classTag) : YBase(classTag, true), m_owned(false) {}
  YOwnedBase(const YOwnedBase& other) : YBase(other), m_owned(other.m_owned) {}
  YOwnedBase& operator=(const YOwnedBase& other) {
    YBase::operator=(other);
    m_owned = other.m_owned;
    return *this;
  }
  ~YOwnedBase() override {}

  // Derived classes hand the handle's ownership over first, then call these.
  virtual void TakeOwnership() { m_owned = true; }
  virtual void ReleaseOwnership() { m_owned = false; }

  bool IsOwned() const { return m_owned; }

 private:
  bool m_owned;
};

}  // namespace TQ
