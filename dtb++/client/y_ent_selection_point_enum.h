// Walks the selection points of a catalog view: all points come in one
// request, then Enum hands them out one at a time, optionally only those
// whose object lies on one host. The object record of the current point
// is read when first asked for, its path at every GetPath.
//
// Copies hold their own buffer and position. Failures throw TQ::YError:
// Begin the status of the selection point request (level 400); the reads
// of a point without one, code 36 (level 400); the host, object and path
// reads their own errors, leaving the position on the point. One thread
// at a time.
#pragma once

#include <cstdint>

#include "dtb++/client/y_ent_path.h"
#include "dtb++/client/y_ent_view.h"
#include "dtb/client/commands.h"
#include "sup++/core/y_guid.h"
#include "sup++/core/y_typed_heap_ptr.h"

namespace DTB {

class YEntSelectionPointEnum : public TQ::YBase {
 public:
  YEntSelectionPointEnum();
  explicit YEntSelectionPointEnum(const YEntView& view);
  YEntSelectionPointEnum(const YEntView& view, const YObjId& hostId);
  YEntSelectionPointEnum(const YEntSelectionPointEnum& other);
  YEntSelectionPointEnum& operator=(const YEntSelectionPointEnum& other);
  ~YEntSelectionPointEnum() override;

  // Replaces the points with the view's; every point passes.
  void Begin(const YEntView& view);
  // Only the points whose object's host is hostId pass; an invalid id
  // lets every point pass without a host lookup.
  void Begin(const YEntView& view, const YObjId& hostId);
  void End();
  // The next point that passes; false when none is left (the position
  // then stays on the last point visited).
  bool Enum();
  // The current point's object record, read once per point.
  uint32_t GetClassId() const;
  uint32_t GetFlags() const;
  // The record as GetClassId or GetFlags read it (zero before).
  _tagDTBOBJECT GetObject() const;
  // A selection, not a de-selection.
  bool IsSelected() const;
  // Read from the catalog at every call.
  const YEntPath& GetPath() const;

 private:
  enum : uint32_t { NO_POINT = 0xFFFFFFFF };

  const _tagDTBOBJ_SEL& Current(const char* function) const;
  const _tagDTBOBJECT& Loaded(const char* function) const;
  bool OnFilterHost(const _tagDTBOBJ_SEL& point) const;

  TQ::YHeapPtr<_tagDTBOBJ_SEL> m_buffer;
  YObjId m_hostFilter;
  YEntView m_view;
  mutable YEntPath m_path;
  // Aligned: the record is packed, its ids are read as words. Class id 0:
  // not read for the current point.
  alignas(8) mutable _tagDTBOBJECT m_object;
  uint32_t m_next;
  // An index, so that a copy's position is in the copy's own buffer.
  uint32_t m_current;
};

}  // namespace DTB
