// The two kinds of Exchange database: a mailbox database and a public-
// folder database. They differ in the shell's cmdlets and, for a mailbox
// database, in the name of a recovery database as restore target.
#pragma once

#include <memory>

#include "ods++/server/vam/exchange/y_exc_object.h"

class YExcMBDBObject : public YExcObject {
 public:
  YExcMBDBObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YExcMBDBObject() override;

  // A YExcObjectContext with a runner of its own; the runner's errors pass.
  Context CreateObjectContext(YJobContextBase* job) override;
  // "Get-MailboxDatabase -Identity identity -Status".
  void GetStatus(YMgd::YPowerShell& runner, const TQ::YString& identity) override;
  void NewDatabase(YMgd::YPowerShell& runner, const TQ::YString& name, uint32_t destinationType,
                   TQ::YString edbFolder, TQ::YString logFolder) override;
  TQ::YString GetTargetDBName(const ExcContext& context, const ComponentPtr& component) override;
};

class YExcPubFolderDBObject : public YExcObject {
 public:
  YExcPubFolderDBObject(const std::shared_ptr<YObject>& parent,
                        const std::shared_ptr<YObjectInfo>& info);
  ~YExcPubFolderDBObject() override;

  Context CreateObjectContext(YJobContextBase* job) override;
  // "Get-PublicFolderDatabase -Identity identity -Status".
  void GetStatus(YMgd::YPowerShell& runner, const TQ::YString& identity) override;
  void NewDatabase(YMgd::YPowerShell& runner, const TQ::YString& name, uint32_t destinationType,
                   TQ::YString edbFolder, TQ::YString logFolder) override;
};
