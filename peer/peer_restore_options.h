// What "ktspeer restore" adds to a restore besides its objects: object
// options ("--option TYPE:NAME=VALUE", repeatable; one Option element per
// TYPE in the options document of every object the restore opens) and
// whether the job finalizes databases ("--no-finalize").
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sup++/text/y_string.h"

struct PeerRestoreSettings {
  // Per TYPE in the order first given: its NAME=VALUE pairs in order.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> options;
  bool finalize = true;
};

// Adds one "TYPE:NAME=VALUE" (TYPE and NAME not empty, VALUE may be);
// a NAME given again replaces its value. False for text of another form
// or a fifth NAME of one TYPE (an Option element carries four at most).
bool PeerRestoreAddOption(PeerRestoreSettings* settings, const std::string& text);
// The options document xml with the settings' Option elements set.
TQ::YString PeerRestoreApplyOptions(const PeerRestoreSettings& settings, const TQ::YString& xml);
// The settings of this run, filled by the restore command before it runs.
PeerRestoreSettings& PeerRestoreCurrentSettings();
