// The dispatcher of the volume agent's data commands (service 0x35060606):
// each command's handler reads its request from the connection's packet,
// finds the object the command is about and leaves the reply in the same
// packet. Failures are thrown as TQ::YError; the session layer returns
// the error's status with the packet as the handler left it.
//
// Every field is read inside the packet: a command shorter than its fixed
// part, a text whose NUL is not inside its field or the packet, or a
// catalog path whose length runs past its field gives 36 (CRITICAL). An
// object handle, and the task handle of commands 1, 20 and 32, serve only
// connections of their owner's session (36 otherwise).
//
// The dispatcher holds no data and takes no lock: commands of several
// connections, also for one object, run at the same time.
#pragma once

#include <cstdint>

#include "ods++/client/vam_commands.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/net/y_connection.h"
#include "sup++/service/y_instance.h"

class YVamDriverBase;

class YServiceCommandManager : public TQ::YBase {
 public:
  explicit YServiceCommandManager(YVamDriverBase* driver);
  ~YServiceCommandManager() override;

  // Runs the handler of the command id; any other id throws (VAM_EXC, 3)
  // and leaves the packet as it came.
  void ManageCommand(TQ::YInstance* instance, uint32_t commandId,
                     const TQ::YConnection& connection);

 private:
  template <typename T>
  using View = TQ::YCommandBuffer<T>;

  void BackupObjectOpen(TQ::YInstance* instance, View<_tagSVC_VAM_BACKUP_OBJECT_OPEN> view);
  void BackupObjectClose(TQ::YInstance* instance, View<_tagSVC_VAM_BACKUP_OBJECT_CLOSE> view);
  void BackupCommit(TQ::YInstance* instance, View<_tagSVC_VAM_BACKUP_COMMIT> view);
  void BackupAddFileHash(TQ::YInstance* instance, View<_tagSVC_VAM_BACKUP_ADD_FILE_HASH> view);
  void BackupAddFileMetadata(TQ::YInstance* instance,
                             View<_tagSVC_VAM_BACKUP_ADD_FILE_METADATA> view);
  void BackupAddObjectXml(TQ::YInstance* instance, View<_tagSVC_VAM_BACKUP_ADD_OBJECT_XML> view);
  void BackupSetObjectXml(TQ::YInstance* instance, View<_tagSVC_VAM_BACKUP_SET_OBJECT_XML> view);
  void RestoreObjectOpen(TQ::YInstance* instance, View<_tagSVC_VAM_RESTORE_OBJECT_OPEN> view);
  void RestoreObjectClose(TQ::YInstance* instance, View<_tagSVC_VAM_RESTORE_OBJECT_CLOSE> view);
  void GetPieces(TQ::YInstance* instance, View<_tagSVC_VAM_GET_PIECES> view);
  void SendPieces(TQ::YInstance* instance, View<_tagSVC_VAM_SEND_PIECES> view);

  // The CRITICAL line of a failed handler: the text, then the summary.
  void TraceFailure(const char* text, const TQ::YError& error) const;
};
