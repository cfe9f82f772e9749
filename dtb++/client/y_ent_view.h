// The class layer's handle on a catalog client view, with the context it
// belongs to. An object owns its view only when it allocated it; copies
// and constructions from a handle share it. The context is always shared.
//
// Failures throw TQ::YError with the function layer's status at level
// 400; the wildcard setters at level 24. Release and the destructor never
// throw. One object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "dtb++/client/y_ent_context.h"
#include "dtb/client/view.h"
#include "sup++/core/y_resource.h"

namespace DTB {

// A pin of a client view record (handle type 0x60002).
class YEntViewPtr : public TQ::YResourcePtr<_tagENTVIEW> {
 public:
  explicit YEntViewPtr(uint64_t view) : YResourcePtr(DTB_HANDLE_VIEW, view) {}
};

class YEntView : public TQ::YOwnedBase {
 public:
  YEntView();
  explicit YEntView(uint64_t handle);
  YEntView(const YEntView& other);
  explicit YEntView(const YEntContext& context);
  YEntView(const YEntContext& context, uint32_t type);
  ~YEntView() override;

  // Release, then shares the other's view and context.
  YEntView& operator=(const YEntView& other);

  operator uint64_t() const { return m_handle; }

  // Releases an owned view (its server view with it); then no handle.
  void Release();
  void SetContext(const YEntContext& context);
  // Release, then a new view of the type on the context, owned.
  void Allocate(uint32_t type);
  void Allocate(const YEntContext& context, uint32_t type);

  // The context; for a view taken from a handle, the one its record names
  // (kept from then on). 64 "Context not set" without context and view.
  YEntContext GetContext() const;
  TQ::YConnection GetConnection() const;
  // 36 while the view has no server view.
  uint64_t GetServerSideView() const;
  _tagDTBTKT GetTicket() const;

  TQ::YString GetIncludeWildcardFilter() const;
  TQ::YString GetExcludeWildcardFilter() const;
  // Stores at most 254 bytes of whole characters of the text.
  void SetIncludeWildcardFilter(const TQ::YString& text);
  void SetExcludeWildcardFilter(const TQ::YString& text);

 private:
  _tagDTBFILTER GetFilter(uint32_t level, const char* function) const;

  mutable YEntContext m_context;
  uint64_t m_handle;
};

}  // namespace DTB
