// The dispatcher of the volume agent's data commands (service 0x35060606):
// no command is served yet.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/net/y_connection.h"
#include "sup++/service/y_instance.h"

class YVamDriverBase;

class YServiceCommandManager : public TQ::YBase {
 public:
  explicit YServiceCommandManager(YVamDriverBase* driver);
  ~YServiceCommandManager() override;

  // Throws TQ::YError (VAM_EXC, 3) for every command id.
  void ManageCommand(TQ::YInstance* instance, uint32_t commandId,
                     const TQ::YConnection& connection);
};
