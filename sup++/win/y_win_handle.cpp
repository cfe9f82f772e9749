/*
 * Closes kernel and find handles for their owners, with INVALID_HANDLE_VALUE marking an owner that
 * has nothing left to close.
 */
#include "sup++/win/y_win_handle.h"

#include <memory>

#include "platform/file_system.h"
#include "platform/handles.h"

namespace TQ {
namespace YWinUtil {

YWinHandle& YWinHandle::operator=(HANDLE handle) {
  // The old handle is closed before the new one is stored, so the two must differ.
  Reset();
  m_handle = handle;
  return *this;
}

YWinHandle& YWinHandle::operator=(YWinHandle&& other) noexcept {
  // std::addressof is needed because this class overloads operator& to return the stored handle's
  // address.
  if (std::addressof(other) != std::addressof(*this)) {
    Reset();
    m_handle = other.Release();
  }
  return *this;
}

void YWinHandle::Reset() {
  if (!IsValid(m_handle)) return;
  platform::CloseHandle(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
}

HANDLE YWinHandle::Release() {
  HANDLE handle = m_handle;
  m_handle = INVALID_HANDLE_VALUE;
  return handle;
}

YFindHandle::~YFindHandle() {
  if (m_handle != INVALID_HANDLE_VALUE) platform::Files()->FindClose(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
}

}  // namespace YWinUtil
}  // namespace TQ
