// Owners of one Windows kernel handle and of one find handle.
#pragma once

#include "platform/types.h"

namespace TQ {
namespace YWinUtil {

// Closes a valid handle (neither NULL nor INVALID_HANDLE_VALUE) exactly
// once; empty, it holds INVALID_HANDLE_VALUE. Movable, not copyable.
class YWinHandle {
 public:
  YWinHandle() = default;
  YWinHandle(HANDLE handle) : m_handle(handle) {}  // NOLINT: takes ownership
  YWinHandle(YWinHandle&& other) noexcept : m_handle(other.Release()) {}
  ~YWinHandle() { Reset(); }
  YWinHandle(const YWinHandle&) = delete;
  YWinHandle& operator=(const YWinHandle&) = delete;

  YWinHandle& operator=(HANDLE handle);
  YWinHandle& operator=(YWinHandle&& other) noexcept;

  operator HANDLE() const { return m_handle; }
  explicit operator bool() const { return IsValid(m_handle); }
  // The stored handle's address, for calls that return a handle.
  HANDLE* operator*() { return &m_handle; }
  HANDLE* operator&() { return &m_handle; }
  HANDLE* Pointer() { return &m_handle; }
  HANDLE Value() const { return m_handle; }

  void Reset();
  HANDLE Release();

  static bool IsValid(HANDLE handle) { return handle && handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// A FindFirstFileW search, closed unless it is INVALID_HANDLE_VALUE.
class YFindHandle {
 public:
  explicit YFindHandle(HANDLE handle) : m_handle(handle) {}
  ~YFindHandle();
  YFindHandle(const YFindHandle&) = delete;
  YFindHandle& operator=(const YFindHandle&) = delete;

  HANDLE Value() const { return m_handle; }

 private:
  HANDLE m_handle;
};

}  // namespace YWinUtil
}  // namespace TQ
