// The SQL Server writer as a container: one instance container per SQL
// Server instance the writer's components name (only instances of at
// least the configured major version, "VssSqlVersion"). At backup its
// object XML lists the file groups of the databases selected for the job
// ("Components"); at restore it trims the saved backup components
// document to the selected instances and points each kept component at a
// server and an instance of this machine.
//
// Making and binding children hold the tree lock.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_container.h"

class YSqlContainerContext;

class YSqlContainer : public YVssContainer {
 public:
  YSqlContainer(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YSqlContainer() override;

  // The base record with sub class id 10.
  void PopulateObject(_tagDTBOBJECT& record) override;
  // A YSqlContainerContext; under a task its map holds the instances of
  // both registry views.
  Context CreateObjectContext(YJobContextBase* job) override;
  // Restore jobs: drops the components of instances not selected and
  // redirects the others. TQ::YError 12014 without the SQL writer's
  // components in the saved document.
  void LoadObjectXml(const Context& context) override;
  // Appends "Components": each selected database's file group of the
  // writer's metadata. TQ::YError (CRITICAL, 36) without the metadata's
  // WRITER_METADATA, BACKUP_LOCATIONS or FILE_GROUP.
  void PopulateObjectXml(const Context& context) override;
  // One instance container per instance of the SQL writer's components.
  void InstantiateObjects() override;

  // Binds the child of the instance to the instance's components, or
  // makes and adds it when its version is high enough.
  void InstantiateInstanceObject(const std::shared_ptr<YObjectInfo>& record,
                                 const std::shared_ptr<YWriter>& writer,
                                 const TQ::YString& instance);
  // Adds the instances of "Instance Names\SQL" below the key prefix to the
  // context's map; a prefix without that key adds nothing.
  void FillServerInstanceMap(const TQ::YString& prefix,
                             const std::shared_ptr<YSqlContainerContext>& context);
};
