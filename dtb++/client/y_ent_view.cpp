/*
 * Keeps a view handle together with its context and decides who releases the view. Only Allocate
 * takes ownership; copies, assignments and construction from a handle share the view, so the
 * owning object must outlive them. Each path that replaces the handle or context calls Release
 * first. The filter methods work on a complete filter record fetched from the view, and the
 * setters send it back with one text changed.
 */
#include "dtb++/client/y_ent_view.h"

#include <cstring>

#include "dtb++/client/y_ent_check.h"
#include "sup++/core/y_raise.h"
#include "sup/text/utf8_string.h"

namespace DTB {

namespace {

const char kSource[] = "dtb++\\client\\YEntView";

TQ::YString WildcardText(const char* field) {
  // The length is bounded because a text may fill all 255 bytes without a NUL.
  return TQ::YString(std::string(field, strnlen(field, DTB_FILTER_WILDCARD_SIZE)));
}

}  // namespace

YEntView::YEntView() : YOwnedBase("YEntView"), m_handle(0) {}

YEntView::YEntView(uint64_t handle) : YOwnedBase("YEntView"), m_handle(handle) {}

// The base is built afresh instead of copied, so the copy does not take over ownership and the
// view is released once.
YEntView::YEntView(const YEntView& other)
    : YOwnedBase("YEntView"), m_context(other.m_context), m_handle(other.m_handle) {}

YEntView::YEntView(const YEntContext& context)
    : YOwnedBase("YEntView"), m_context(context), m_handle(0) {}

YEntView::YEntView(const YEntContext& context, uint32_t type)
    : YOwnedBase("YEntView"), m_context(context), m_handle(0) {
  Allocate(type);
}

YEntView::~YEntView() { Release(); }

YEntView& YEntView::operator=(const YEntView& other) {
  // Without this test, assigning an owning object to itself would release its view and leave no
  // handle.
  if (&other == this) return *this;
  Release();
  m_context = other.m_context;
  m_handle = other.m_handle;
  return *this;
}

void YEntView::Release() {
  // Ownership is tested before it is given up below. Afterwards the handle is 0, so a second
  // Release, such as the destructor's, does nothing.
  if (m_handle != 0 && IsOwned()) EntReleaseView(m_handle);
  m_handle = 0;
  ReleaseOwnership();
}

void YEntView::SetContext(const YEntContext& context) {
  Release();
  m_context = context;
}

void YEntView::Allocate(uint32_t type) {
  Release();
  // A local receives the handle, so if the call fails the object stays empty and owns nothing.
  uint64_t handle = 0;
  YEntCheck(EntAllocateView(m_context, nullptr, type, &handle), CRITICAL, __LINE__, kSource,
            "DTB::YEntView::Allocate");
  m_handle = handle;
  TakeOwnership();
}

void YEntView::Allocate(const YEntContext& context, uint32_t type) {
  Release();
  // Released before the context changes, so the old view goes while its own context is still held;
  // the Release inside Allocate then finds nothing to do.
  m_context = context;
  Allocate(type);
}

YEntContext YEntView::GetContext() const {
  if (m_context != 0) return m_context;
  if (m_handle == 0)
    TQ::YRaiseInfo(CRITICAL, 64, 0, __LINE__, kSource, "DTB::YEntView::GetContext",
                   "Context not set");
  // Pins the view record while its context is read. The result is stored in a mutable member, so
  // this const method can write to the object.
  YEntViewPtr record(m_handle);
  m_context = YEntContext(record->context);
  return m_context;
}

TQ::YConnection YEntView::GetConnection() const { return GetContext().GetConnection(); }

uint64_t YEntView::GetServerSideView() const {
  // The pin lasts until the method returns, so the record stays valid while the field is read.
  YEntViewPtr record(m_handle);
  const uint64_t serverView = record->serverView;
  if (serverView == 0)
    TQ::YRaise(CRITICAL, 36, 0, __LINE__, kSource, "DTB::YEntView::GetServerSideView");
  return serverView;
}

_tagDTBTKT YEntView::GetTicket() const {
  _tagDTBTKT ticket{};
  YEntCheck(EntGetViewTicket(m_handle, &ticket), CRITICAL, __LINE__, kSource,
            "DTB::YEntView::GetTicket");
  return ticket;
}

// The level and function name come from the caller, so getters and setters raise at their own
// levels under their own names.
_tagDTBFILTER YEntView::GetFilter(uint32_t level, const char* function) const {
  _tagDTBFILTER filter{};
  YEntCheck(EntGetViewFilter(m_handle, &filter), level, __LINE__, kSource, function);
  return filter;
}

TQ::YString YEntView::GetIncludeWildcardFilter() const {
  return WildcardText(
      GetFilter(CRITICAL, "DTB::YEntView::GetIncludeWildcardFilter").includeWildcard);
}

TQ::YString YEntView::GetExcludeWildcardFilter() const {
  return WildcardText(
      GetFilter(CRITICAL, "DTB::YEntView::GetExcludeWildcardFilter").excludeWildcard);
}

void YEntView::SetIncludeWildcardFilter(const TQ::YString& text) {
  const char* function = "DTB::YEntView::SetIncludeWildcardFilter";
  // The whole filter is read so that class lists, flags and the exclude text go back unchanged.
  // Two setters running at once on the same view can lose one of the changes.
  _tagDTBFILTER filter = GetFilter(SUP_EXC, function);
  Utf8ncpy(filter.includeWildcard, text, DTB_FILTER_WILDCARD_SIZE);
  YEntCheck(EntSetViewFilter(m_handle, &filter), SUP_EXC, __LINE__, kSource, function);
}

void YEntView::SetExcludeWildcardFilter(const TQ::YString& text) {
  const char* function = "DTB::YEntView::SetExcludeWildcardFilter";
  _tagDTBFILTER filter = GetFilter(SUP_EXC, function);
  Utf8ncpy(filter.excludeWildcard, text, DTB_FILTER_WILDCARD_SIZE);
  YEntCheck(EntSetViewFilter(m_handle, &filter), SUP_EXC, __LINE__, kSource, function);
}

}  // namespace DTB
