// The Exchange 2010/2013 information-store writer as a container: one
// child per database the writer reports, its kind (mailbox or public
// folder) asked of the Exchange shell, each bound to its database
// component and that component's "File" and "Logs" parts. At backup the
// object XML records every database's file and log places and, when each
// database took its own snapshot, one backup components document merged
// from theirs.
//
// Making and binding children hold the tree lock.
#pragma once

#include <cstdint>
#include <memory>

#include "ods++/server/vam/vss/vss_container.h"

namespace YMgd {
class YPowerShell;
}

class YExcContainer : public YVssContainer {
 public:
  // Reads "validateDatabaseOnBackup" of the object's section once.
  YExcContainer(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YExcContainer() override;

  // TQ::YError (VAM_EXC, 64) when Exchange or its writer is not found.
  void PopulateObject(_tagDTBOBJECT& record) override;
  // Visible while the listing manager knows the writer.
  bool IsVisible() override;
  // The database discovery: ends quietly without Exchange, on a refused
  // logon of the shell, and skips recovery databases.
  void InstantiateObjects() override;
  void PopulateObjectXml(const Context& context) override;
  // Queues the Exchange job warning in place of the base step once a
  // database could not be made.
  void BackupBegin(const Context& context) override;

  virtual bool IsReplicationContainer();
  // The writer in the listing manager: by instance name under Exchange
  // 2010, by class id under 2013; TQ::YError (VAM_EXCHANGE, 105) without
  // either, or the look-up's own error.
  virtual std::shared_ptr<YWriter> GetExchangeWriter();

  // TQ::YError (VAM_EXC, 105) for an empty writer; GetExchangeWriter's
  // errors pass.
  void CheckExchangeSupport();
  // The record of the component's database: the first child row for a
  // mailbox database, the second for a public folder. TQ::YError 3272 for
  // a recovery database, 3214 when neither query finds it; the shell's
  // errors pass. A null runner is made first.
  std::shared_ptr<YObjectInfo> GetObjectInfo(std::unique_ptr<YMgd::YPowerShell>& powerShell,
                                             const std::shared_ptr<YComponent>& databaseComponent);
  using YVssContainer::GetObjectInfo;

  bool GetValidateDatabaseOnBackup() const { return m_validateDatabaseOnBackup; }
  bool GetInitializationFailed() const { return m_initializationFailed; }

 protected:
  // The runner of one discovery: the module's instance, traced at
  // VAM_EXCHANGE, the Exchange snap-in.
  static std::unique_ptr<YMgd::YPowerShell> NewPowerShell();
  // Whether Exchange 2013's setup key is there.
  static bool IsExchange2013();
  // The writer's instance name under Exchange 2010 and the text of the
  // error without a setup key.
  virtual const char* WriterInstanceName() const;
  virtual const char* WriterNotFoundText() const;
  // CheckExchangeSupport for a scan: its error traced, then TQ::YError
  // (VAM_EXC, 64).
  void RequireExchange();
  // The object XML's "exchange" element from the databases' contexts, and
  // with every database's per-object flag one backup components document
  // from theirs; a database whose context raises is left out. Under the
  // tree lock.
  void AppendExchangeMetadata(const Context& context);
  void MergeBackupComponents(const Context& context);

 private:
  void DiscoverDatabases();

  bool m_validateDatabaseOnBackup;
  bool m_initializationFailed;
};
