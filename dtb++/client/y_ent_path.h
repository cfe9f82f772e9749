// The class layer's catalog path: one path record in a buffer of at least
// 4096 bytes ("ENTPATH buffer"), the object id of its leaf once the
// catalog named it, and a display text.
//
// A path is "not set" until a record, a text or a component is put into
// it; then GetComponentCount is 0 and every component read throws 36. The
// id is known only after GetPath, Load, GetObjectId with a view,
// Normalize or the constructor from a view and a display text (and in a
// copy); replacing or appending forgets it. Normalize sends the display
// text: the text a path was built from, or the one operator TQ::YString,
// UpdateDisplayPath and TruncateComponentCount rebuilt.
//
// Every walk over the record stays inside its data length and its
// buffer: a record whose components run past them throws 36 and is not
// read beyond.
//
// Failures throw TQ::YError at level 24: 36 not set, a clear id flag, a
// bad index or size, a broken record; 64 no host component; 1032 an
// index not below the count; 1058 a record outgrowing the buffer; the
// catalog's own codes. The catalog operations trace their failures a
// second time at level DTB. One object is used by one thread at a time
// (const members update the id and the display text).
#pragma once

#include <cstdint>
#include <functional>

#include "dtb++/client/y_ent_view.h"
#include "dtb/client/commands.h"
#include "sup++/core/y_guid.h"
#include "sup++/core/y_heap_ptr.h"

namespace DTB {

class YEntPath : public TQ::YBase {
 public:
  enum : uint32_t {
    BUFFER_SIZE = DTB_PATH_BUFFER_SIZE,
    NOT_FOUND = 0xFFFFFFFF,
    HOST_CLASS_ID = 1027,
  };

  YEntPath();
  YEntPath(const YEntPath& other);
  explicit YEntPath(const _tagDTBPATH_HDR* record);
  explicit YEntPath(const _tagDTBCOMP& component);
  // Parsed with the "\" and "/" separators; the display text is the text.
  explicit YEntPath(const TQ::YString& text);
  // The catalog's path of the object the display text names.
  YEntPath(const YEntView& view, const TQ::YString& displayText, bool findFlag);
  // The catalog's path of the object, up to the first component of the
  // stop class (0: the top).
  YEntPath(const YEntView& view, const _tagGuid& id, uint32_t stopClassId);
  YEntPath(const YEntView& view, const _tagDTBOBJECT& record, uint32_t stopClassId);
  ~YEntPath() override;

  YEntPath& operator=(const YEntPath& other);
  YEntPath& operator=(const _tagDTBPATH_HDR* record);
  // A failed parse leaves the path not set.
  YEntPath& operator=(const TQ::YString& text);

  // Component access.
  uint32_t GetComponentCount() const;
  _tagDTBCOMP& GetComponent(uint32_t n);
  const _tagDTBCOMP& GetComponent(uint32_t n) const;
  _tagDTBCOMP& operator[](uint32_t n) { return GetComponent(n); }
  const _tagDTBCOMP& operator[](uint32_t n) const { return GetComponent(n); }
  _tagDTBCOMP& GetLeafComponent();
  const _tagDTBCOMP& GetLeafComponent() const;
  uint32_t GetLeafComponentClassId() const;
  uint32_t GetLeafComponentSubClassId() const;
  TQ::YString GetLeafComponentName() const;
  uint32_t GetComponentLength(uint32_t n) const;
  // The lengths of the components after n.
  uint32_t GetRemainingComponentLength(uint32_t n) const;
  // The first component of class 1027.
  uint32_t GetHostComponentIndex() const;
  const _tagDTBCOMP& GetHostComponent() const;
  TQ::YString GetHostComponentName() const;
  // The first component after index after (so never component 0 from 0)
  // of the class whose name equals name ignoring ASCII case; an empty
  // name matches any. NOT_FOUND when none.
  uint32_t FindComponentIndex(uint32_t after, uint32_t classId, const TQ::YString& name) const;
  // Each pair searched after the index of the one before; the last index,
  // or NOT_FOUND as soon as a pair is missing.
  uint32_t FindComponentIndex(uint32_t class1, const TQ::YString& name1, uint32_t class2,
                              const TQ::YString& name2) const;
  uint32_t FindComponentIndex(uint32_t class1, const TQ::YString& name1, uint32_t class2,
                              const TQ::YString& name2, uint32_t class3,
                              const TQ::YString& name3) const;
  // Null when none.
  _tagDTBCOMP* FindComponentByClassId(uint32_t after, uint32_t classId);
  const _tagDTBCOMP* FindComponentByClassId(uint32_t after, uint32_t classId) const;
  // The components 0 to n, without the id.
  YEntPath GetComponentPath(uint32_t n) const;
  operator const _tagDTBPATH_HDR*() const;
  // The buffer's size, not the record's length.
  uint32_t GetByteSize() const;
  // The buffer for a caller that fills it; size at most 4096. PutBuffer
  // then declares it filled.
  _tagDTBPATH_HDR* GetBuffer(uint32_t size);
  void PutBuffer();
  // Same classes, sub classes and byte-wise names; the name type is not
  // compared.
  bool operator==(const YEntPath& other) const;
  bool operator!=(const YEntPath& other) const { return !(*this == other); }

  // Editing.
  uint32_t AddComponent(const _tagDTBCOMP& component);
  YEntPath& operator+=(const _tagDTBCOMP& component);
  YEntPath& operator+=(const YEntPath& other);
  // In place, moving the components behind; count and flags unchanged.
  void SetComponent(uint32_t n, const _tagDTBCOMP& component);
  void SetComponentClassId(uint32_t n, uint32_t classId);
  void SetComponentSubClassId(uint32_t n, uint16_t subClassId);
  // Names are cut to 255 bytes of whole characters.
  void SetComponentName(uint32_t n, const TQ::YString& name);
  void SetLeafComponentClassId(uint32_t classId);
  void SetLeafComponentSubClassId(uint16_t subClassId);
  void SetLeafComponentName(const TQ::YString& name);
  void SetHostComponent(const _tagDTBCOMP& component);
  void SetHostComponentName(const TQ::YString& name);
  // Rebuilds the path without component n (beyond the last: none); the id
  // and the display text are forgotten, no component left is not set.
  void RemoveComponent(uint32_t n);
  void RemoveLeafComponent();
  void RemovePreceedingComponents(uint32_t n);
  // Keeps the first n components; then the display text is rebuilt.
  void TruncateComponentCount(uint32_t n);

  // Display text.
  TQ::YString ConvertToDisplayPath(uint32_t classId, bool after) const;
  // On a record of at most 4096 bytes.
  static TQ::YString ConvertToDisplayPath(const void* record, uint32_t classId, bool after);
  // "" when not set; else the rebuilt display text.
  operator TQ::YString() const;
  static TQ::YString ExpandDisplayPath(const YEntView& view, const TQ::YString& text);
  static YObjId GetHostObjectIdFromDisplayPath(const YEntView& view, const TQ::YString& text);

  // Path forms (y_ent_path_forms.cpp). Failures throw at level 400.
  // The kts form: the host component, named "%databaseMachine%", first.
  // 36 when not set or without a host component; the path stays as it was.
  void ConvertToKtsPath();
  // The display text from the first class-1538 component on (the whole
  // text without one).
  TQ::YString GetOsFilesystemPath() const;
  static TQ::YString GetOsFilesystemPath(const void* record);
  // Appends the components parsed from text; separator 0 takes "\" and
  // "/". The parser's code (1058) when the text does not fit.
  void AddPathComponents(const TQ::YString& text, char separator);
  // A volume component (1538, name type 0), then folders (1538) and a last
  // component of 1539 unless attributes carry the directory bit 0x10.
  // Components appended before a failure stay.
  void AddWindowsPathComponents(const TQ::YString& path, uint32_t attributes);
  // Only "/" separates; the same classes without a volume component.
  void AddUnixPathComponents(const TQ::YString& path, uint32_t attributes);
  // The first path of a file metadata header, in its layout's form.
  void AddVamMetadataPathComponents(const TQ::YHeapPtr<unsigned char>& metadata);
  // Components of the older layout (1815 with sub class 24 or 25) become
  // the container form (1814, sub class 7, the text of message 0x280058).
  void MigratePathVersion();

  // Catalog operations.
  void GetPath(const YEntView& view, const _tagGuid& id, uint32_t stopClassId);
  YObjId GetObjectId() const;
  YObjId GetObjectId(const YEntView& view, bool findFlag) const;
  void Load(const YEntView& view);
  // Only checks that the path resolves.
  void Load(const YEntView& view) const;
  _tagDTBOBJECT GetObject(const YEntView& view, bool findFlag, uint32_t readFlags) const;
  // Adds the missing objects along the path; the leaf's id.
  YObjId AddPath(const YEntView& view) const;
  // The id of the prefix up to the host component; 64 without one, then
  // nothing is sent.
  YObjId GetHostObjectId(const YEntView& view) const;
  // Becomes the catalog's own path of the object the display text names.
  void Normalize(const YEntView& view, bool findFlag);
  // Calls the visitor with the prefixes of components 0 to i for i from
  // first while below the count and last; the index whose call returned
  // false, or the end of the range.
  uint32_t Visit(std::function<bool(const YEntPath&)> visitor, uint32_t first, uint32_t last) const;

 protected:
  void Copy(const YEntPath& other);
  void Copy(const _tagDTBPATH_HDR* record);
  void UpdateDisplayPath() const;
  void UpdatePathFromDisplayPath(const YEntView& view, bool findFlag);

 private:
  void Initialize();
  void EnsureBuffer();
  _tagDTBPATH_HDR* Header() const;
  // 36 while not set, or when the record runs past its data length or
  // the buffer.
  void CheckRecord(const char* function) const;
  _tagDTBCOMP* Component(uint32_t n, const char* function) const;
  uint32_t HostIndex(const char* function) const;
  void Forget();

  TQ::YHeapPtr<_tagDTBPATH_HDR> m_buffer;
  mutable TQ::YGuid m_objectId;
  mutable bool m_idFlag;
  bool m_pathFlag;
  mutable TQ::YString m_displayText;
};

}  // namespace DTB
