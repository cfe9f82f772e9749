// The VSS object whose children come from what the writers report: one
// child per writer instance (mode 2) or one per component of a writer
// (modes 1 and 3), each bound to its instance and component. Each refresh
// binds them again to the writers the root container's manager lists now
// and drops the VSS children left unbound. In restore jobs the container's
// own context holds the manager that restores every selected object below
// it with one backup components document.
//
// Making, refreshing and removing children hold the tree lock.
#pragma once

#include <cstdint>
#include <memory>

#include "ods++/server/vam/vss/vss_object.h"

class YVssContainer : public YVssObject {
 public:
  YVssContainer(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YVssContainer() override;

  void InstantiateObjects() override;
  // A TQ::YError of any step ends the refresh there and passes on.
  void RefreshObjects() override;
  // Throws TQ::YError (CRITICAL, 12014) when the object XML holds no
  // backup components document, and what the manager's steps throw.
  void RestorePieces(const Context& context) override;
  void PopulateObjectXml(const Context& context) override;
  void RestoreEnd(const Context& context) override;
  void BackupInitialize(const Context& context) override;
  // A container adds no component, so it reports none at its close.
  void BackupClose_Successful(const Context& context, const TQ::YGuid& id, uint64_t value) override;
  void BackupClose_Fail(const Context& context) override;
  void LogDump(uint32_t level, const Context& context) override;
  // A backup job's manager; in other jobs the container's own.
  YVssManager& VssMgr(const Context& context) override;

  virtual bool HandlesComponent(const std::shared_ptr<YComponent>& component);
  // The caption, or the logical path for an empty caption.
  virtual TQ::YString GetChildObjectName(const std::shared_ptr<YComponent>& component);
  virtual void InstantiateObjectsForWriter(const std::shared_ptr<YObjectInfo>& record,
                                           const std::shared_ptr<YWriter>& writer);
  virtual void InstantiateComponentObjects(const std::shared_ptr<YObjectInfo>& record,
                                           const std::shared_ptr<YWriter>& writer);
  virtual void InstantiateWriterObject(const std::shared_ptr<YObjectInfo>& record,
                                       const std::shared_ptr<YWriter>& writer);
  // Drops the unbound VSS children but containers and those of rows
  // without a writer id.
  virtual void RemoveUnboundChildren();

  uint32_t GetContainerMode() const { return m_containerMode; }

  // The manager that lists the writers for the containers (the root
  // container's); null before the agent has a root.
  static YVssManager* ListingManager();

 private:
  // The child of that name bound to the instance and component, made from
  // the record's class when there is none yet.
  void BindChild(const std::shared_ptr<YObjectInfo>& record, const TQ::YString& name,
                 const std::shared_ptr<YWriter>& writer,
                 const std::shared_ptr<YComponent>& component);
  // The backup components document of a container's object XML.
  static TQ::YString RestoreDocument(const Context& context);

  uint32_t m_containerMode;
};
