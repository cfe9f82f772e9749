/*
 * Loads a view's selection points into m_buffer with one request and moves an index over them; the
 * rest of a point's data is read from the catalog on demand. Begin comes first, then a successful
 * Enum before each read, since the class id, flags, selection and path readers go through Current,
 * which raises when no point is current. m_view shares the caller's view without owning it, so
 * that view must stay allocated while host, object and path reads are still made.
 */
#include "dtb++/client/y_ent_selection_point_enum.h"

#include <cstring>

#include "dtb++/client/y_ent_check.h"
#include "dtb++/client/y_ent_util.h"
#include "dtb/client/selection_calls.h"

namespace DTB {

namespace {

const char kSource[] = "dtb++\\client\\YEntSelectionPointEnum";

}  // namespace

YEntSelectionPointEnum::YEntSelectionPointEnum()
    : YBase("YEntSelectionPointEnum", true),
      m_buffer("Selection buffer"),
      m_object(),
      m_next(0),
      m_current(NO_POINT) {}

// The delegated constructor has completed before Begin runs, so the destructor still cleans up if
// Begin throws.
YEntSelectionPointEnum::YEntSelectionPointEnum(const YEntView& view) : YEntSelectionPointEnum() {
  Begin(view);
}

YEntSelectionPointEnum::YEntSelectionPointEnum(const YEntView& view, const YObjId& hostId)
    : YEntSelectionPointEnum() {
  Begin(view, hostId);
}

YEntSelectionPointEnum::YEntSelectionPointEnum(const YEntSelectionPointEnum& other)
    : YBase(other),
      m_buffer(other.m_buffer),
      m_hostFilter(other.m_hostFilter),
      m_view(other.m_view),
      m_path(other.m_path),
      m_object(other.m_object),
      m_next(other.m_next),
      m_current(other.m_current) {}

YEntSelectionPointEnum& YEntSelectionPointEnum::operator=(const YEntSelectionPointEnum& other) {
  if (&other == this) return *this;
  m_buffer = other.m_buffer;
  m_hostFilter = other.m_hostFilter;
  m_view = other.m_view;
  m_path = other.m_path;
  m_object = other.m_object;
  m_next = other.m_next;
  m_current = other.m_current;
  return *this;
}

YEntSelectionPointEnum::~YEntSelectionPointEnum() { End(); }

void YEntSelectionPointEnum::Begin(const YEntView& view) {
  // Dropping the old points first means a failed request leaves no current point behind.
  End();
  YEntCheck(EntGetSelectionPoints(view, &m_buffer), CRITICAL, __LINE__, kSource,
            "DTB::YEntSelectionPointEnum::Begin");
  m_hostFilter = YObjId();
  m_view = view;
  m_next = 0;
  m_current = NO_POINT;
}

void YEntSelectionPointEnum::Begin(const YEntView& view, const YObjId& hostId) {
  Begin(view);
  // Set after Begin(view), which resets the filter to an invalid id.
  m_hostFilter = hostId;
}

void YEntSelectionPointEnum::End() {
  m_buffer.Release();
  m_next = 0;
  m_current = NO_POINT;
}

bool YEntSelectionPointEnum::Enum() {
  // Read through the const form: the other one grows the buffer.
  const TQ::YHeapPtr<_tagDTBOBJ_SEL>& points = m_buffer;
  while (m_next < points.Count()) {
    // The position advances before the host lookup, so if that throws, the next Enum continues
    // with the following point. With three points of which only index 2 passes, the first call
    // stops at m_current 2, m_next 3, and the second returns false.
    m_current = m_next++;
    // Marks the cached record as belonging to an earlier point, so Loaded reads again.
    m_object.classId = 0;
    if (OnFilterHost(*points[m_current])) return true;
  }
  return false;
}

bool YEntSelectionPointEnum::OnFilterHost(const _tagDTBOBJ_SEL& point) const {
  if (!m_hostFilter.IsValid()) return true;
  return m_hostFilter == YEntUtil::GetHostObjectId(m_view, YObjId(point.id));
}

const _tagDTBOBJ_SEL& YEntSelectionPointEnum::Current(const char* function) const {
  const _tagDTBOBJ_SEL* point = m_current == NO_POINT ? nullptr : m_buffer[m_current];
  if (!point) TQ::YRaise(CRITICAL, 36, 0, __LINE__, kSource, function);
  return *point;
}

const _tagDTBOBJECT& YEntSelectionPointEnum::Loaded(const char* function) const {
  const _tagDTBOBJ_SEL& point = Current(function);
  // If the read throws, the class id stays 0 and the next call tries again.
  if (m_object.classId == 0) m_object = YEntUtil::GetObject(m_view, YObjId(point.id), 0);
  return m_object;
}

uint32_t YEntSelectionPointEnum::GetClassId() const {
  return Loaded("DTB::YEntSelectionPointEnum::GetClassId").classId;
}

uint32_t YEntSelectionPointEnum::GetFlags() const {
  return Loaded("DTB::YEntSelectionPointEnum::GetFlags").flags;
}

_tagDTBOBJECT YEntSelectionPointEnum::GetObject() const { return m_object; }

bool YEntSelectionPointEnum::IsSelected() const {
  return (Current("DTB::YEntSelectionPointEnum::IsSelected").flags & DTB_OBJ_SELECTED) != 0;
}

const YEntPath& YEntSelectionPointEnum::GetPath() const {
  const _tagDTBOBJ_SEL& point = Current("DTB::YEntSelectionPointEnum::GetPath");
  // The returned reference is to m_path, which the next GetPath overwrites; copy it to keep it.
  m_path.GetPath(m_view, point.id, 0);
  return m_path;
}

}  // namespace DTB
