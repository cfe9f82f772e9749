// The common base of every object of the volume agent's object tree: its
// parent, its catalogue record, its display name and a process-wide
// sequence number, and the operations the job machinery calls on the
// backup and restore roads. Children are held by the IContainer part.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "ods++/server/vam/file/win/i_file_backup.h"
#include "ods++/server/vam/file/win/i_file_restore.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/object/i_container.h"
#include "ods++/server/vam/object/i_vam_database.h"
#include "ods++/server/vam/object/y_object_info.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_guid.h"
#include "sup++/text/y_string.h"

class YJobContextBase;
class YObjectContext;
struct _tagDTBCOMP;
struct _tagDTBOBJECT;
struct _tagSYSFIND;
namespace DTB {
class YEntPath;
class YEntView;
}  // namespace DTB
namespace TQ {
class YFileDescriptor;
template <typename T>
class YHeapPtr;
}  // namespace TQ

class YObjectBase : public TQ::YBase,
                    public IContainer,
                    public IVamDatabase,
                    public IFileBackup,
                    public IFileRestore {
 public:
  using Context = std::shared_ptr<YObjectContext>;
  using Descriptor = std::shared_ptr<TQ::YFileDescriptor>;
  using Descriptors = std::list<Descriptor>;
  using Piece = std::shared_ptr<TQ::YHeapPtr<_tagVAM_PIECE_HDR>>;

  YObjectBase(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  // Keeps the source's sequence number.
  YObjectBase(const YObjectBase& other);
  YObjectBase& operator=(const YObjectBase&) = delete;
  ~YObjectBase() override;

  virtual uint32_t GetRestoreOrder();
  virtual uint32_t GetClassId();
  virtual uint16_t GetSubClassId();
  // Fills a scan entry; TQ::YError 36 for an invisible object.
  virtual void PopulateObject(_tagDTBOBJECT& record);
  virtual uint64_t GetDefaultSize();
  virtual uint32_t GetObjectFlags();
  virtual void Initialize();
  // Tears the subtree down; child destructors run outside the tree lock.
  virtual void Deinitialize();
  virtual DTB::YEntPath GetPath(const DTB::YEntView& view);
  virtual DTB::YEntPath GetPath();
  // A container (class 1814) is visible only with children.
  virtual bool IsVisible();
  virtual uint32_t GetFlags();
  virtual void PopulateComponent(_tagDTBCOMP& component);
  virtual std::shared_ptr<YObject> GetParentObject();
  virtual TQ::YString GetDisplayName();
  // Display name ("ROOT" without a parent, "ObjectNameUnset" when empty),
  // ":" and the sequence number.
  virtual TQ::YString GetLogDisplayName();
  virtual void SetDisplayName(const TQ::YString& name);
  // The instance's logical name, ".", the display name.
  virtual TQ::YString GetProfileSectionName();
  virtual TQ::YString GetSnapPath(const Context& context, const Descriptor& descriptor);
  virtual TQ::YString GetSnapPath(const Context& context, const TQ::YString& path);
  virtual TQ::YString GetOriginalPath(const Context& context, const Descriptor& descriptor,
                                      const TQ::YString& path);
  virtual TQ::YGuid BackupOpen(const Context& context, const TQ::YGuid& id,
                               const TQ::YString& first, const TQ::YString& second);
  virtual void BackupClose(const Context& context);
  virtual void BackupClose_Successful(const Context& context, const TQ::YGuid& id, uint64_t value);
  virtual void BackupClose_Fail(const Context& context);
  virtual void RestoreOpen(const Context& context, const TQ::YString& objectName,
                           const TQ::YString& objectXml);
  virtual void RestorePathRename(const Context& context, const TQ::YString& source,
                                 const TQ::YString& target, bool flag);
  virtual void RestoreClose_Successful(const Context& context, uint32_t& status);
  virtual void RestoreClose_Fail(const Context& context, uint32_t& status);
  virtual bool IsFileExcludedFromAllSchedules(const Context& context, const TQ::YString& path);
  virtual bool ShouldFileBeProcessed(const Context& context, const Descriptor& descriptor,
                                     const TQ::YString& path);
  virtual bool ShouldFolderBeEnumerated(const TQ::YString& path);
  virtual bool ShouldFolderBeEnumerated(const Context& context, const Descriptor& descriptor,
                                        const TQ::YString& path, const _tagSYSFIND& entry);
  virtual void ObjectPutData(Context context);
  virtual void RestorePieces(const Context& context);
  virtual void RestoreDataPiece(const Context& context, const Piece& piece);
  virtual Context CreateObjectContext(YJobContextBase* job);
  // The object's own pointer, found through its parent; empty for the root.
  virtual std::shared_ptr<YObject> GetObjectPtr(YJobContextBase* job);
  virtual std::shared_ptr<YObject> FindObject(const TQ::YString& name, YJobContextBase* job);
  virtual std::shared_ptr<YObjectInfo> GetObjectInfo();
  virtual void ObjectGetData(Context context);
  virtual void BackupFiles(const Context& context);
  // Submits the entry to the context's file backup manager; waits while
  // its queue is full and throws its cancellation error (66).
  virtual void BackupFile(const Context& context, const Descriptor& descriptor,
                          const TQ::YString& path, const uint64_t& size, uint32_t attributes,
                          bool root);
  virtual void AddFileToBackup(const Context& context, const TQ::YString& path,
                               const TQ::YString& fileSpec, bool recursive);
  virtual void AddFileToBackup(const Context& context, const TQ::YString& path);
  virtual void AddFileToExclude(const Context& context, const TQ::YString& path,
                                const TQ::YString& fileSpec, bool recursive);
  virtual void AddFileToExclude(const Context& context, const TQ::YString& path);
  // Hands over what the descriptor selects of sizes in [minimum, maximum);
  // a folder missing from the snapshot is skipped with a trace line.
  virtual void BackupFileDescriptor(const Context& context, const Descriptor& descriptor,
                                    uint64_t minimum, uint64_t maximum);
  // The same at a given path; the folder itself is handed over whatever
  // the window. Unreadable folders are traced, kept in m_failedFiles and
  // signalled as file errors; the enumeration goes on.
  virtual void BackupFileDescriptorAtPath(const Context& context, const Descriptor& descriptor,
                                          const TQ::YString& path, uint64_t minimum,
                                          uint64_t maximum);
  // One "Plex processor" per disk (the disk of extent 0 of plex 0 of a
  // descriptor's volume; 0 without one), at most two at a time; the first
  // error of a processor is thrown once all have ended.
  virtual void BackupFileDescriptors(const Context& context, const Descriptors& descriptors);
  // The small and the medium/large file enumerator over the descriptors.
  virtual void BackupFileDescriptors2(const Context& context, const Descriptors& descriptors);
  virtual void LoadObjectXml(const Context& context);
  virtual void PopulateObjectXml(const Context& context);
  virtual void FinalizeRestore(const Context& context);
  virtual void BackupEnd(const Context& context);
  virtual void RestoreEnd(const Context& context);
  virtual void BackupInitialize(const Context& context);
  virtual void BackupBegin(const Context& context);
  virtual void PostSnap(const Context& context);
  virtual void RestoreBegin(const Context& context);
  // Adds to additions what is mounted inside the descriptor's path and to
  // removals what that replaces; the base adds nothing.
  virtual void CheckDescriptorForMountPoint(const Context& context, const Descriptor& descriptor,
                                            Descriptors& additions, Descriptors& removals);
  virtual bool IsObjectSelected(YJobContextBase* job);
  virtual void LogDump(uint32_t level, const Context& context);

  // IVamDatabase. The removal report: false for a record of this session
  // and, for reason 2, for a path still selected; otherwise an
  // info-file-removed piece goes to the pieces manager and true.
  bool ReportRemovedFile(const Context& context, const YVamDatabase::YFileRecord& record,
                         RemoveReason reason) override;
  // True, with a trace line, for a record written after the sequence id.
  bool RemoveUncommittedFileKey(const Context& context, const YVamDatabase::YFileRecord& record,
                                uint64_t sequenceId) override;
  bool RemoveUncommittedXmlKey(const Context& context, const YVamDatabase::YXmlRecord& record,
                               uint64_t sequenceId) override;

  // IContainer: the children from the catalogue record.
  void InstantiateObjects() override;
  void InstantiateObject(const std::shared_ptr<YObjectInfo>& record) override;
  using IContainer::FindObject;

  int GetObjectSequenceNumber() const { return m_objectSequenceNumber; }
  void InitializeObjectXml(const Context& context);
  void SaveObjectXml(const Context& context);

 protected:
  // Writes text under the class name of the object's dynamic type when the
  // level is on.
  void Trace(uint32_t level, const TQ::YString& text);
  // Starts the context's object thread with body (through the virtual
  // table) on a copy of the context, which the thread keeps while it runs.
  void StartObjectThread(const Context& context, void (YObjectBase::*body)(Context));
  // InstantiateObjects, leaving out the child records with any of these
  // flags.
  void InstantiateChildren(uint32_t skipFlags);
  // Checks every include and exclude descriptor of the context for
  // volumes mounted below it (the job's cancellation error between
  // descriptors), then merges: new includes appended unless already
  // there, replaced ones removed, new excludes put first.
  void MergeMountPoints(const Context& context);

  std::shared_ptr<YObject> m_parent;
  std::shared_ptr<YObjectInfo> m_objectInfo;
  TQ::YString m_displayName;
  int m_objectSequenceNumber;

  static volatile uint32_t m_nextObjectSequenceNumber;
};
