// The backup object that stands for a snapshot writer, one of its
// instances or some of its components: bound by its container to a writer
// instance and components, it backs up the components' files, adds the
// components to the job's backup or restore and reports their result at
// the close. An object with the per-object snapshot flag runs the whole
// snapshot sequence on a manager of its own.
//
// No lock of its own: binding happens under the container's tree lock or
// in the job's restore steps.
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/vss/vss_component.h"
#include "ods++/server/vam/vss/vss_writer.h"
#include "sup++/win/y_win_guid.h"

class YVssManager;

class YVssObject : public YObject {
 public:
  using Components = std::list<std::shared_ptr<YComponent>>;

  // Writer id and instance name from the record; unbound.
  YVssObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YVssObject() override;

  // Leaves out the child records no object is made for.
  void InstantiateObjects() override;
  // TQ::YError (VAM_EXC, 36) for an object the configuration hides
  // ("ignorelist" of the parent's section, "ignore" of the object's).
  void PopulateObject(_tagDTBOBJECT& record) override;
  TQ::YString GetSnapPath(const Context& context, const Descriptor& descriptor) override;
  TQ::YString GetSnapPath(const Context& context, const TQ::YString& path) override;
  TQ::YString GetOriginalPath(const Context& context, const Descriptor& descriptor,
                              const TQ::YString& path) override;
  TQ::YGuid BackupOpen(const Context& context, const TQ::YGuid& id, const TQ::YString& first,
                       const TQ::YString& second) override;
  void BackupClose(const Context& context) override;
  void BackupClose_Successful(const Context& context, const TQ::YGuid& id, uint64_t value) override;
  // Reports every accepted component failed; an unbound object throws the
  // writer look-up's TQ::YError (VAM_EXC, 64).
  void BackupClose_Fail(const Context& context) override;
  // Sets bit 0x2 of status for a writer that needs a reboot; unbinds.
  void RestoreClose_Successful(const Context& context, uint32_t& status) override;
  void RestoreClose_Fail(const Context& context, uint32_t& status) override;
  // With the per-object flag the restore is opened on the serving manager
  // from the object XML's "BackupComponentsDocument" (12014 without it).
  // The files may go only below the components' folders and new targets.
  void RestorePieces(const Context& context) override;
  Context CreateObjectContext(YJobContextBase* job) override;
  // The serving manager's backup components document under
  // "BackupComponentsDocument", then the file object's XML.
  void PopulateObjectXml(const Context& context) override;
  void RestoreEnd(const Context& context) override;
  void BackupInitialize(const Context& context) override;
  void PostSnap(const Context& context) override;
  void LogDump(uint32_t level, const Context& context) override;

  virtual std::shared_ptr<YVssObject> GetVssObjectPtr(YJobContextBase* job);
  // Only with an object data stream task and when bound.
  virtual void AddComponents(const Context& context);
  virtual void AddComponentIncludes(const Context& context,
                                    const std::shared_ptr<YComponent>& component);
  virtual void AddComponentExcludes(const Context& context, const std::shared_ptr<YWriter>& writer);
  virtual void AddComponent(const Context& context, const std::shared_ptr<YComponent>& component);
  virtual void Unbind();
  virtual void BindComponents(const TQ::YWinUtil::YWinGuid& instanceId,
                              const Components& components);
  virtual void Bind(const TQ::YWinUtil::YWinGuid& instanceId,
                    const std::shared_ptr<YComponent>& component);
  // True for every component while none is bound.
  virtual bool IsBoundComponent(const std::shared_ptr<YComponent>& component);
  virtual bool IsBound();
  virtual bool ShouldSelectWriterForRestore();
  virtual TQ::YString GetWriterObjectName(const std::shared_ptr<YWriter>& writer);
  // A backup job's manager; in other jobs the manager of the VSS container
  // above (the object's own when none is). TQ::YError (CRITICAL, 36)
  // outside a Windows job.
  virtual YVssManager& VssMgr(const Context& context);
  virtual TQ::YString GetVssDisplayName();

  const TQ::YWinUtil::YWinGuid& GetWriterId() const { return m_writerId; }
  const TQ::YWinUtil::YWinGuid& GetBoundInstanceId() const { return m_boundInstanceId; }
  const Components& GetBoundComponents() const { return m_boundComponents; }
  // The bound instance's writer, or with an instance name the writer of
  // the object's class id and that name. TQ::YError (VAM_EXC, 64) when none.
  std::shared_ptr<YWriter> GetWriter(const Context& context);
  std::shared_ptr<YWriter> GetWriterNoException(const Context& context);
  std::shared_ptr<YWriter> GetBoundWriter(const Context& context);

 protected:
  bool HasPerObjectSnapshot() const;
  // The backup components document under the root element of the
  // context's object XML, printed; empty when there is none.
  static TQ::YString SavedDocument(const Context& context);
  // The manager held by a snapshot writer object's own context;
  // TQ::YError (CRITICAL, 36) for another context.
  static YVssManager& OwnVssMgr(const Context& context);
  // The manager of an object with a snapshot of its own: its own under an
  // object data stream task, the job's without one.
  static YVssManager& PerObjectVssMgr(const Context& context);
  // Places a bound object's restore may write to besides its components'
  // folders and new targets: files it backs up outside the writer's
  // components. None here.
  virtual void AddRestoreRoots(const Context& context, std::vector<TQ::YString>& roots);
  // Appends a component to the bound list unless an equal one is in it;
  // true when appended.
  bool AppendBoundComponent(const std::shared_ptr<YComponent>& component);

 private:
  bool IsHiddenByConfiguration();
  void ConfineRestore(const Context& context);
  // Reports each of the writer's components this object is bound to as
  // backed up or not, then completes and frees a snapshot of its own.
  void CloseComponents(const Context& context, const std::shared_ptr<YWriter>& writer,
                       bool succeeded);

  TQ::YWinUtil::YWinGuid m_writerId;
  TQ::YString m_writerInstanceName;
  TQ::YWinUtil::YWinGuid m_boundInstanceId;
  Components m_boundComponents;
};
