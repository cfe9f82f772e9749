#include "sup/message_text.h"

// No catalogue is loaded in this build yet, so every id has the empty text.
SVCAPI const char* SvcGetMessagePtr(uint32_t id) { return ""; }
