// Message catalogue loading, until the catalogues exist: nothing is loaded
// and the texts keep their marker form.
#include "sup/message_catalogue.h"

uint32_t SvcLoadMessage(uint32_t group, const char* name) { return 0; }
uint32_t SvcUnloadMessage(uint32_t group) { return 0; }
