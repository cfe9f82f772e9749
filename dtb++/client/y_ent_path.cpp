/*
 * Holds a catalog path as one packed record, a header followed by components of varying length,
 * plus the display text and object id that belong to it. m_pathFlag tells that the record is
 * filled and m_idFlag that an id is remembered. Component access runs through CheckRecord first;
 * edits shift or rebuild the record inside its buffer. Text, record and id are converted into each
 * other by library calls, whose failing status the local Check turns into an exception.
 */
#include "dtb++/client/y_ent_path.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dtb++/client/y_ent_check.h"
#include "dtb/client/object_calls.h"
#include "dtb/client/object_control.h"
#include "dtb/client/path.h"
#include "sup/text/utf8_string.h"

namespace DTB {

namespace {

const char kSource[] = "dtb++\\client\\YEntPath";

[[noreturn]] void Fail(uint32_t status, uint32_t line, const char* function) {
  TQ::YRaise(SUP_EXC, status, 0, line, kSource, function);
}

void Check(uint32_t status, uint32_t line, const char* function) {
  YEntCheck(status, SUP_EXC, line, kSource, function);
}

// A caller's component: its name must end inside the name field.
uint32_t LengthOf(const _tagDTBCOMP& component, const char* function) {
  // A result equal to the field size means no terminator was found; the longest accepted name is
  // one byte shorter.
  if (strnlen(component.name, DTB_COMP_NAME_SIZE) == DTB_COMP_NAME_SIZE)
    Fail(36, __LINE__, function);
  return EntGetPathComponentLength(&component);
}

// The display text of a checked record.
TQ::YString DisplayText(const _tagDTBPATH_HDR* record, uint32_t classId, bool after,
                        const char* function) {
  std::string text(YEntPath::BUFFER_SIZE, '\0');
  Check(EntConvertToDisplayPathEx(record, classId, after, YEntPath::BUFFER_SIZE, &text[0]),
        __LINE__, function);
  // Cuts the fixed-size buffer at the first zero byte, so the unused tail does not become part of
  // the text.
  text.resize(strlen(text.c_str()));
  return TQ::YString(std::move(text));
}

}  // namespace

YEntPath::YEntPath() : YBase("YEntPath", true), m_buffer("ENTPATH buffer", 0) { Initialize(); }

YEntPath::YEntPath(const YEntPath& other) : YEntPath() { Copy(other); }

YEntPath::YEntPath(const _tagDTBPATH_HDR* record) : YEntPath() { Copy(record); }

YEntPath::YEntPath(const _tagDTBCOMP& component) : YEntPath() { AddComponent(component); }

YEntPath::YEntPath(const TQ::YString& text) : YEntPath() { *this = text; }

YEntPath::YEntPath(const YEntView& view, const TQ::YString& displayText, bool findFlag)
    : YEntPath() {
  // UpdatePathFromDisplayPath reads its input from this member, so it is set before the call.
  m_displayText = displayText;
  try {
    UpdatePathFromDisplayPath(view, findFlag);
  } catch (const TQ::YError& error) {
    Msg(DTB_TRACE, "YEntPath: Failed to construct from display path %s %s", displayText.c_str(),
        error.what());
    throw;
  }
}

YEntPath::YEntPath(const YEntView& view, const _tagGuid& id, uint32_t stopClassId) : YEntPath() {
  GetPath(view, id, stopClassId);
}

YEntPath::YEntPath(const YEntView& view, const _tagDTBOBJECT& record, uint32_t stopClassId)
    : YEntPath() {
  GetPath(view, record.objectId, stopClassId);
}

YEntPath::~YEntPath() {}

YEntPath& YEntPath::operator=(const YEntPath& other) {
  if (&other != this) Copy(other);
  return *this;
}

YEntPath& YEntPath::operator=(const _tagDTBPATH_HDR* record) {
  Copy(record);
  return *this;
}

YEntPath& YEntPath::operator=(const TQ::YString& text) {
  // Clears both flags first, so a text that fails to parse leaves an unfilled path, not the
  // previous one.
  Initialize();
  Check(EntGetPathFromString(text, BUFFER_SIZE, Header()), __LINE__, "DTB::YEntPath::operator =");
  m_displayText = text;
  m_pathFlag = true;
  return *this;
}

// The id and text travel with the record, so a copy of a resolved path can answer GetObjectId
// without asking the catalog.
void YEntPath::Copy(const YEntPath& other) {
  m_buffer = other.m_buffer;
  m_objectId = other.m_objectId;
  m_idFlag = other.m_idFlag;
  m_pathFlag = other.m_pathFlag;
  m_displayText = other.m_displayText;
}

void YEntPath::Copy(const _tagDTBPATH_HDR* record) {
  if (!record) Fail(36, __LINE__, "DTB::YEntPath::Copy");
  // Summed in 64 bits: a dataLength of 0xFFFFFFFF would wrap to a small number in 32 bits, but
  // here it exceeds UINT32_MAX and fails with 36. The caller must own that many readable bytes;
  // the components themselves are first checked on a later access.
  const uint64_t length = uint64_t{sizeof(*record)} + record->dataLength;
  if (length > UINT32_MAX) Fail(36, __LINE__, "DTB::YEntPath::Copy");
  EnsureBuffer();
  if (length > m_buffer.Size()) m_buffer.Resize(static_cast<uint32_t>(length), false);
  memcpy(Header(), record, static_cast<size_t>(length));
  m_pathFlag = true;
  Forget();
}

void YEntPath::Initialize() {
  EnsureBuffer();
  m_idFlag = false;
  m_pathFlag = false;
}

void YEntPath::EnsureBuffer() {
  const uint32_t size = m_buffer.Size();
  if (size >= BUFFER_SIZE) return;
  m_buffer.Resize(BUFFER_SIZE, false);
  // Only the part added is zeroed; for a new path that is the whole buffer, so its header starts
  // with no components.
  memset(static_cast<uint8_t*>(static_cast<void*>(m_buffer)) + size, 0, BUFFER_SIZE - size);
}

_tagDTBPATH_HDR* YEntPath::Header() const {
  return const_cast<_tagDTBPATH_HDR*>(static_cast<const _tagDTBPATH_HDR*>(m_buffer));
}

void YEntPath::Forget() {
  m_idFlag = false;
  m_objectId = TQ::YGuid(0, 0, 0, 0);
  // With the text empty, Normalize builds it anew from the record instead of resolving the old
  // wording.
  m_displayText.Clear();
}

void YEntPath::CheckRecord(const char* function) const {
  // Checked again on each access, because GetBuffer and the non-const GetComponent hand out memory
  // the caller can change.
  if (!m_pathFlag || PrvEntCheckPath(Header(), m_buffer.Size()) != 0) Fail(36, __LINE__, function);
}

_tagDTBCOMP* YEntPath::Component(uint32_t n, const char* function) const {
  CheckRecord(function);
  _tagDTBCOMP* component = nullptr;
  Check(EntGetPathComponentPtr(Header(), n, &component), __LINE__, function);
  return component;
}

// --- Component access ---------------------------------------------------

uint32_t YEntPath::GetComponentCount() const { return m_pathFlag ? Header()->count : 0; }

_tagDTBCOMP& YEntPath::GetComponent(uint32_t n) {
  return *Component(n, "DTB::YEntPath::GetComponent");
}

const _tagDTBCOMP& YEntPath::GetComponent(uint32_t n) const {
  return *Component(n, "DTB::YEntPath::GetComponent");
}

_tagDTBCOMP& YEntPath::GetLeafComponent() {
  return const_cast<_tagDTBCOMP&>(static_cast<const YEntPath*>(this)->GetLeafComponent());
}

const _tagDTBCOMP& YEntPath::GetLeafComponent() const {
  const char* function = "DTB::YEntPath::GetLeafComponent";
  CheckRecord(function);
  const uint32_t count = Header()->count;
  // Without this test count - 1 would wrap to the largest index.
  if (count == 0) Fail(DTB_STATUS_INDEX_BEYOND_COUNT, __LINE__, function);
  return *Component(count - 1, function);
}

uint32_t YEntPath::GetLeafComponentClassId() const { return GetLeafComponent().classId; }

uint32_t YEntPath::GetLeafComponentSubClassId() const { return GetLeafComponent().subClassId; }

TQ::YString YEntPath::GetLeafComponentName() const { return GetLeafComponent().name; }

uint32_t YEntPath::GetComponentLength(uint32_t n) const {
  return EntGetPathComponentLength(Component(n, "DTB::YEntPath::GetComponentLength"));
}

uint32_t YEntPath::GetRemainingComponentLength(uint32_t n) const {
  const char* function = "DTB::YEntPath::GetRemainingComponentLength";
  CheckRecord(function);
  uint32_t length = 0;
  // Sums what lies after component n: with four components and n = 1 these are 2 and 3. NOT_FOUND
  // and the last index give 0.
  for (uint32_t i = n + 1; n != NOT_FOUND && i < Header()->count; ++i)
    length += EntGetPathComponentLength(Component(i, function));
  return length;
}

uint32_t YEntPath::HostIndex(const char* function) const {
  CheckRecord(function);
  for (uint32_t i = 0; i < Header()->count; ++i)
    if (Component(i, function)->classId == HOST_CLASS_ID) return i;
  Fail(64, __LINE__, function);
}

uint32_t YEntPath::GetHostComponentIndex() const {
  return HostIndex("DTB::YEntPath::GetHostComponentIndex");
}

const _tagDTBCOMP& YEntPath::GetHostComponent() const {
  const char* function = "DTB::YEntPath::GetHostComponent";
  return *Component(HostIndex(function), function);
}

TQ::YString YEntPath::GetHostComponentName() const { return GetHostComponent().name; }

uint32_t YEntPath::FindComponentIndex(uint32_t after, uint32_t classId,
                                      const TQ::YString& name) const {
  const char* function = "DTB::YEntPath::FindComponentIndex";
  CheckRecord(function);
  // Lets the chained searches below pass a miss on to the end.
  if (after == NOT_FOUND) return NOT_FOUND;
  // Starts behind the given index, so passing 0 never looks at component 0. An empty name accepts
  // the first component of the class.
  for (uint32_t i = after + 1; i < Header()->count; ++i) {
    const _tagDTBCOMP* component = Component(i, function);
    if (component->classId == classId && (name.empty() || Utf8icmp(component->name, name) == 0))
      return i;
  }
  return NOT_FOUND;
}

uint32_t YEntPath::FindComponentIndex(uint32_t class1, const TQ::YString& name1, uint32_t class2,
                                      const TQ::YString& name2) const {
  // The inner hit becomes the start of the outer search: if class1 is found at 2, class2 is looked
  // for from 3 on.
  return FindComponentIndex(FindComponentIndex(0, class1, name1), class2, name2);
}

uint32_t YEntPath::FindComponentIndex(uint32_t class1, const TQ::YString& name1, uint32_t class2,
                                      const TQ::YString& name2, uint32_t class3,
                                      const TQ::YString& name3) const {
  return FindComponentIndex(FindComponentIndex(class1, name1, class2, name2), class3, name3);
}

_tagDTBCOMP* YEntPath::FindComponentByClassId(uint32_t after, uint32_t classId) {
  return const_cast<_tagDTBCOMP*>(
      static_cast<const YEntPath*>(this)->FindComponentByClassId(after, classId));
}

const _tagDTBCOMP* YEntPath::FindComponentByClassId(uint32_t after, uint32_t classId) const {
  const char* function = "DTB::YEntPath::FindComponentByClassId";
  CheckRecord(function);
  for (uint32_t i = after + 1; after != NOT_FOUND && i < Header()->count; ++i) {
    const _tagDTBCOMP* component = Component(i, function);
    // The pointer leads into this path's buffer and goes stale when the path is edited or
    // assigned.
    if (component->classId == classId) return component;
  }
  return nullptr;
}

YEntPath YEntPath::GetComponentPath(uint32_t n) const {
  const char* function = "DTB::YEntPath::GetComponentPath";
  CheckRecord(function);
  if (n >= Header()->count) Fail(36, __LINE__, function);
  // Built from the record and not from *this, so the object id of the full path is not carried
  // over to the prefix; n = 0 keeps one component.
  YEntPath prefix(Header());
  prefix.TruncateComponentCount(n + 1);
  return prefix;
}

YEntPath::operator const _tagDTBPATH_HDR*() const {
  CheckRecord("DTB::YEntPath::operator const _tagDTBPATH_HDR *");
  return Header();
}

uint32_t YEntPath::GetByteSize() const { return m_buffer.Size(); }

// The caller writes a record into the buffer and then calls PutBuffer, which marks it filled and
// drops the old id and text. The record is not checked until the next access.
_tagDTBPATH_HDR* YEntPath::GetBuffer(uint32_t size) {
  if (size > BUFFER_SIZE) Fail(36, __LINE__, "DTB::YEntPath::GetBuffer");
  EnsureBuffer();
  return Header();
}

void YEntPath::PutBuffer() {
  m_pathFlag = true;
  Forget();
}

// Two unfilled paths are equal, as both counts are 0. Names must match byte for byte, where
// FindComponentIndex uses Utf8icmp, and ids play no part.
bool YEntPath::operator==(const YEntPath& other) const {
  const char* function = "DTB::YEntPath::operator ==";
  const uint32_t count = GetComponentCount();
  if (count != other.GetComponentCount()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const _tagDTBCOMP* a = Component(i, function);
    const _tagDTBCOMP* b = other.Component(i, function);
    if (a->classId != b->classId || a->subClassId != b->subClassId || strcmp(a->name, b->name) != 0)
      return false;
  }
  return true;
}

// --- Editing ------------------------------------------------------------

uint32_t YEntPath::AddComponent(const _tagDTBCOMP& component) {
  const char* function = "DTB::YEntPath::AddComponent";
  LengthOf(component, function);
  EnsureBuffer();
  // An unfilled path can still hold bytes of an earlier record, so its counts are zeroed before
  // the append.
  if (m_pathFlag)
    CheckRecord(function);
  else
    Header()->dataLength = Header()->count = 0;
  Check(EntAppendPathComponent(Header(), &component, BUFFER_SIZE), __LINE__, function);
  m_pathFlag = true;
  m_idFlag = false;
  return Header()->count - 1;
}

YEntPath& YEntPath::operator+=(const _tagDTBCOMP& component) {
  AddComponent(component);
  return *this;
}

YEntPath& YEntPath::operator+=(const YEntPath& other) {
  // Appending a path to itself does nothing; the loop would otherwise run after a count it raises
  // itself.
  if (&other == this) return *this;
  for (uint32_t i = 0; i < other.GetComponentCount(); ++i) AddComponent(other.GetComponent(i));
  return *this;
}

void YEntPath::SetComponent(uint32_t n, const _tagDTBCOMP& component) {
  const char* function = "DTB::YEntPath::SetComponent";
  const uint32_t newLength = LengthOf(component, function);
  EnsureBuffer();
  uint8_t* at = reinterpret_cast<uint8_t*>(Component(n, function));
  const uint32_t oldLength = EntGetPathComponentLength(reinterpret_cast<_tagDTBCOMP*>(at));
  const uint32_t tail = GetRemainingComponentLength(n);
  _tagDTBPATH_HDR* header = Header();
  // Computed in 64 bits and before any byte moves, so a component that does not fit leaves the
  // record as it was.
  if (uint64_t{sizeof(*header)} + header->dataLength - oldLength + newLength > m_buffer.Size())
    Fail(DTB_STATUS_PATH_TOO_LONG, __LINE__, function);
  // The tail moves first, or a longer component would overwrite the one behind it. With an old
  // length of 20, a new one of 28 and a tail of 50, those 50 bytes move up by 8 and dataLength
  // grows by 8.
  memmove(at + newLength, at + oldLength, tail);
  memcpy(at, &component, newLength);
  header->dataLength = header->dataLength - oldLength + newLength;
}

void YEntPath::SetComponentClassId(uint32_t n, uint32_t classId) {
  // Edits a copy, because SetComponent moves bytes in the record before it copies in the component
  // passed to it.
  _tagDTBCOMP component;
  EntCopyPathComponent(&component, &GetComponent(n));
  component.classId = classId;
  SetComponent(n, component);
}

void YEntPath::SetComponentSubClassId(uint32_t n, uint16_t subClassId) {
  _tagDTBCOMP component;
  EntCopyPathComponent(&component, &GetComponent(n));
  component.subClassId = subClassId;
  SetComponent(n, component);
}

void YEntPath::SetComponentName(uint32_t n, const TQ::YString& name) {
  _tagDTBCOMP component;
  EntCopyPathComponent(&component, &GetComponent(n));
  Utf8ncpy(component.name, name, DTB_COMP_NAME_SIZE);
  SetComponent(n, component);
}

void YEntPath::SetLeafComponentClassId(uint32_t classId) {
  // Called for its checks alone: it throws for an unfilled or empty path, so count - 1 below
  // cannot wrap.
  GetLeafComponent();
  SetComponentClassId(Header()->count - 1, classId);
}

void YEntPath::SetLeafComponentSubClassId(uint16_t subClassId) {
  GetLeafComponent();
  SetComponentSubClassId(Header()->count - 1, subClassId);
}

void YEntPath::SetLeafComponentName(const TQ::YString& name) {
  GetLeafComponent();
  SetComponentName(Header()->count - 1, name);
}

void YEntPath::SetHostComponent(const _tagDTBCOMP& component) {
  SetComponent(HostIndex("DTB::YEntPath::SetHostComponent"), component);
}

void YEntPath::SetHostComponentName(const TQ::YString& name) {
  SetComponentName(HostIndex("DTB::YEntPath::SetHostComponentName"), name);
}

void YEntPath::RemoveComponent(uint32_t n) {
  CheckRecord("DTB::YEntPath::RemoveComponent");
  // The record is emptied and refilled from this copy without component n; an index past the end
  // removes nothing and reports no error.
  const YEntPath old(*this);
  Header()->dataLength = Header()->count = 0;
  for (uint32_t i = 0; i < old.GetComponentCount(); ++i)
    if (i != n)
      Check(EntAppendPathComponent(Header(), &old.GetComponent(i), BUFFER_SIZE), __LINE__,
            "DTB::YEntPath::RemoveComponent");
  m_pathFlag = Header()->count != 0;
  Forget();
}

// On an unfilled path the index wraps, but RemoveComponent throws 36 before using it.
void YEntPath::RemoveLeafComponent() { RemoveComponent(GetComponentCount() - 1); }

void YEntPath::RemovePreceedingComponents(uint32_t n) {
  // The rest move down each time, so index 0 is always the next to go: three components with n = 2
  // leave the former third. With n = 4 the fourth pass throws 36 on the emptied path.
  for (uint32_t i = 0; i < n; ++i) RemoveComponent(0);
}

void YEntPath::TruncateComponentCount(uint32_t n) {
  const char* function = "DTB::YEntPath::TruncateComponentCount";
  CheckRecord(function);
  if (Header()->count < n) Fail(36, __LINE__, function);
  uint32_t length = 0;
  // Measured before the header changes, since Component checks the record on each call.
  for (uint32_t i = 0; i < n; ++i) length += EntGetPathComponentLength(Component(i, function));
  Header()->count = n;
  Header()->dataLength = length;
  UpdateDisplayPath();
}

// --- Display text -------------------------------------------------------

TQ::YString YEntPath::ConvertToDisplayPath(uint32_t classId, bool after) const {
  const char* function = "DTB::YEntPath::ConvertToDisplayPath";
  CheckRecord(function);
  return DisplayText(Header(), classId, after, function);
}

TQ::YString YEntPath::ConvertToDisplayPath(const void* record, uint32_t classId, bool after) {
  const char* function = "DTB::YEntPath::ConvertToDisplayPath";
  if (!record) Fail(36, __LINE__, function);
  const auto* header = static_cast<const _tagDTBPATH_HDR*>(record);
  const uint64_t length = uint64_t{sizeof(*header)} + header->dataLength;
  // The length comes from the record's own header. It is capped before the cast, since a sum
  // beyond 32 bits would otherwise be cut to a small value.
  if (PrvEntCheckPath(record, static_cast<uint32_t>(std::min<uint64_t>(length, BUFFER_SIZE))) != 0)
    Fail(36, __LINE__, function);
  return DisplayText(header, classId, after, function);
}

YEntPath::operator TQ::YString() const {
  if (!m_pathFlag) return TQ::YString();
  // Rebuilt on every conversion, so edits made through GetComponent show up in the text.
  UpdateDisplayPath();
  return m_displayText;
}

// Const, yet it writes the text member, so threads sharing one path need their own locking.
void YEntPath::UpdateDisplayPath() const { m_displayText = ConvertToDisplayPath(0, false); }

TQ::YString YEntPath::ExpandDisplayPath(const YEntView& view, const TQ::YString& text) {
  std::string expanded(BUFFER_SIZE, '\0');
  Check(EntExpandDisplayPath(view, text, BUFFER_SIZE, &expanded[0]), __LINE__,
        "DTB::YEntPath::ExpandDisplayPath");
  expanded.resize(strlen(expanded.c_str()));
  return TQ::YString(std::move(expanded));
}

YObjId YEntPath::GetHostObjectIdFromDisplayPath(const YEntView& view, const TQ::YString& text) {
  _tagGuid id{};
  Check(EntDetermineHostObjectIdFromDisplayPath(view, text, &id), __LINE__,
        "DTB::YEntPath::GetHostObjectIdFromDisplayPath");
  return YObjId(id);
}

// --- Catalog operations -------------------------------------------------

void YEntPath::GetPath(const YEntView& view, const _tagGuid& id, uint32_t stopClassId) {
  EnsureBuffer();
  Check(EntGetPath(view, &id, stopClassId, BUFFER_SIZE, Header()), __LINE__,
        "DTB::YEntPath::GetPath");
  m_pathFlag = true;
  // Has to run before the id is stored, as it clears it.
  Forget();
  m_objectId = id;
  m_idFlag = true;
}

YObjId YEntPath::GetObjectId() const {
  if (!m_idFlag) Fail(36, __LINE__, "DTB::YEntPath::GetObjectId");
  return YObjId(m_objectId);
}

YObjId YEntPath::GetObjectId(const YEntView& view, bool findFlag) const {
  const char* function = "DTB::YEntPath::GetObjectId";
  CheckRecord(function);
  // A remembered id is returned without asking the catalog, and findFlag then has no effect; Load
  // asks each time.
  if (m_idFlag) return YObjId(m_objectId);
  _tagGuid id{};
  try {
    Check(EntMapPathToObjectIdEx(view, Header(), findFlag, &id), __LINE__, function);
  } catch (const TQ::YError& error) {
    UpdateDisplayPath();
    Msg(DTB_TRACE, "YEntPath: Failed to map path to object id %s load flag %lu %s",
        m_displayText.c_str(), uint32_t{findFlag}, error.what());
    throw;
  }
  m_objectId = id;
  m_idFlag = true;
  return YObjId(id);
}

void YEntPath::Load(const YEntView& view) {
  const char* function = "DTB::YEntPath::Load";
  CheckRecord(function);
  _tagGuid id{};
  Check(EntMapPathToObjectIdEx(view, Header(), 1, &id), __LINE__, function);
  m_objectId = id;
  m_idFlag = true;
}

void YEntPath::Load(const YEntView& view) const {
  const char* function = "DTB::YEntPath::Load";
  CheckRecord(function);
  _tagGuid id{};
  // The const form keeps no id; only success or failure reaches the caller.
  Check(EntMapPathToObjectIdEx(view, Header(), 1, &id), __LINE__, function);
}

_tagDTBOBJECT YEntPath::GetObject(const YEntView& view, bool findFlag, uint32_t readFlags) const {
  YObjId id = GetObjectId(view, findFlag);
  _tagDTBOBJECT record{};
  Check(EntGetObject(view, &id, readFlags, &record), __LINE__, "DTB::YEntPath::GetObject");
  return record;
}

YObjId YEntPath::AddPath(const YEntView& view) const {
  const char* function = "DTB::YEntPath::AddPath";
  CheckRecord(function);
  _tagGuid id{};
  Check(EntAddDtbPath(view, Header(), nullptr, &id), __LINE__, function);
  return YObjId(id);
}

YObjId YEntPath::GetHostObjectId(const YEntView& view) const {
  const uint32_t host = HostIndex("DTB::YEntPath::GetHostObjectId");
  YEntPath prefix;
  // Copies the components up to and including the host, three for a host at index 2, into a fresh
  // path that has no remembered id.
  for (uint32_t i = 0; i <= host; ++i) prefix.AddComponent(GetComponent(i));
  return prefix.GetObjectId(view, false);
}

void YEntPath::Normalize(const YEntView& view, bool findFlag) {
  CheckRecord("DTB::YEntPath::Normalize");
  // A text already held is used as it stands; otherwise it is derived from the record. The
  // catalog's answer then replaces the record and the id.
  if (m_displayText.empty()) UpdateDisplayPath();
  try {
    UpdatePathFromDisplayPath(view, findFlag);
  } catch (const TQ::YError& error) {
    Msg(DTB_TRACE, "YEntPath: Failed to normalize path %s", error.what());
    throw;
  }
}

void YEntPath::UpdatePathFromDisplayPath(const YEntView& view, bool findFlag) {
  EnsureBuffer();
  _tagGuid id{};
  try {
    Check(EntGetPathFromDisplayPathEx(view, m_displayText, BUFFER_SIZE, findFlag, Header(), &id),
          __LINE__, "DTB::YEntPath::UpdatePathFromDisplayPath");
  } catch (const TQ::YError& error) {
    Msg(DTB_TRACE, "YEntPath: Failed to update path from display path %s %s", m_displayText.c_str(),
        error.what());
    throw;
  }
  m_pathFlag = true;
  m_objectId = id;
  m_idFlag = true;
}

uint32_t YEntPath::Visit(std::function<bool(const YEntPath&)> visitor, uint32_t first,
                         uint32_t last) const {
  uint32_t i = first;
  // The visitor gets the path up to component i, not the component. Four components with first 1
  // and last 3 give prefixes of two and three components and return 3; a visitor that stops at 1
  // returns 1.
  for (; i < GetComponentCount() && i < last; ++i)
    if (!visitor(GetComponentPath(i))) break;
  return i;
}

}  // namespace DTB
