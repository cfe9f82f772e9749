// The change and dirty-path passes are not built yet: refusing here sends
// a volume whose journal was accepted to the full pass, after its journal
// state was gathered, so no change is missed.
#include "ods++/server/vam/journal/y_usn_journal_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"

namespace {

[[noreturn]] void NotBuilt(uint32_t line, const char* function) {
  TQ::YRaiseInfo(USN, 12011, TQ::YERROR_KIND_STATUS, line,
                 "ods++\\server\\vam\\journal\\YUsnJournalManager", function,
                 "Change pass not built");
}

}  // namespace

void YUsnJournalManager::ProcessDirtyPaths(const TQ::YVolume&, TQ::YWinUtil::YWinHandle&,
                                           const TQ::YUsnJournal::UsnQuery&) {
  NotBuilt(__LINE__, "YUsnJournalManager::ProcessDirtyPaths");
}

void YUsnJournalManager::ProcessChanges(const TQ::YVolume&, TQ::YWinUtil::YWinHandle&,
                                        const TQ::YUsnJournal::UsnQuery&) {
  NotBuilt(__LINE__, "YUsnJournalManager::ProcessChanges");
}
