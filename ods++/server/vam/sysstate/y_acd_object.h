// The domain directory database of the system state, served by the NTDS
// writer. A restore may only run while the directory service is stopped
// for its restore mode, and writes the database files back in place at
// once rather than moving them into place at the next start.
#pragma once

#include <cstdint>
#include <memory>

#include "ods++/server/vam/vss/vss_object.h"

class YAcdObject : public YVssObject {
 public:
  YAcdObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YAcdObject() override;

  uint32_t GetRestoreOrder() override;
  // The writer's components, then in a restore job TQ::YError (VAM_EXC,
  // 3128) when the writer runs and the machine is not in directory
  // services restore mode.
  void AddComponents(const Context& context) override;
  // The same refusal before the object's own files are written: a failed
  // container restore does not stop the server sending them.
  void RestorePieces(const Context& context) override;
  // A folder through the generic open; a file opened directly for restore
  // with option flags 1, or 65 when encrypted. Open failures pass on.
  void RestoreFileOpen(IFileRestore::Context& context, const TQ::YString& path,
                       YVamHeader& header) override;

 private:
  void RefuseOutsideRestoreMode(const Context& context);
};
