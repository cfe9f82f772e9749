/*
 * Ties the installer's message group to the service's catalogue calls, and maps an install mode to
 * its progress and completion messages through one table, so that both lookups share one range
 * check.
 */
#include "ui/gin/gin_catalogue.h"

#include "sup/trace/message_catalogue.h"
#include "sup/trace/message_text.h"

namespace {

struct ModeMessages {
  uint32_t progress;
  uint32_t complete;
};

// By install mode 1-5: install, upgrade, remove, reinstall, downgrade.
const ModeMessages kModeMessages[] = {
    {GIN_PROGRESS_INSTALL, GIN_COMPLETE_INSTALL},
    {GIN_PROGRESS_UPGRADE, GIN_COMPLETE_UPGRADE},
    {GIN_PROGRESS_REMOVE, GIN_COMPLETE_REMOVE},
    {GIN_PROGRESS_REINSTALL, GIN_COMPLETE_REINSTALL},
    {GIN_PROGRESS_DOWNGRADE, GIN_COMPLETE_DOWNGRADE},
};

const ModeMessages* MessagesOf(uint32_t mode) {
  // Modes count from 1 and the table from 0: mode 3 gives entry 2, the remove pair. Modes 0 and 6
  // give null, which the callers turn into message id 0.
  if (mode < 1 || mode > sizeof kModeMessages / sizeof kModeMessages[0]) return nullptr;
  return &kModeMessages[mode - 1];
}

}  // namespace

uint32_t PrvGinLoadMessage() { return SvcLoadMessage(GIN_MESSAGE_GROUP, "xxxgin"); }

uint32_t PrvGinUnloadMessage() { return SvcUnloadMessage(GIN_MESSAGE_GROUP); }

TQ::YString GinText(uint32_t id) { return TQ::YString(SvcGetMessagePtr(id)); }

uint32_t GinProgressMessage(uint32_t mode) {
  const ModeMessages* messages = MessagesOf(mode);
  return messages ? messages->progress : 0;
}

uint32_t GinCompleteMessage(uint32_t mode) {
  const ModeMessages* messages = MessagesOf(mode);
  return messages ? messages->complete : 0;
}
