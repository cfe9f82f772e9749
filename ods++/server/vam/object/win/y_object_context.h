// The object context of every Windows object: the base context with a
// registry key, the renames Windows performs at the next boot and the
// change-journal manager.
#pragma once

#include <memory>

#include "ods++/server/vam/journal/y_usn_journal_manager.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/win/y_pending_rename.h"
#include "sup++/win/y_registry.h"

class YObjectContext : public YObjectContextBase {
 public:
  YObjectContext(const std::shared_ptr<YObject>& object, YJobContextBase* jobContext)
      : YObjectContextBase(object, jobContext) {}
  ~YObjectContext() override {}

  TQ::YRegistry m_registry;
  TQ::YPendingRename m_pendingRenames;
  YUsnJournalManager m_usnJournalManager;
};
