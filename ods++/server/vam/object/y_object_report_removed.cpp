// The base removal decision for the file index: a record of this backup
// session stays; for reason 2 a path that is still selected stays; any
// other record is reported to the server with an info-file-removed piece.
#include <cstring>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_volume.h"
#include "sup/trace/trace.h"

namespace {

bool IsAllSchedulesPath(const YObjectContext& context, const TQ::YString& path) {
  return context.m_allSchedulesFolders.count(TQ::YUtil::RemovePathSep(path, "\\")) != 0;
}

}  // namespace

bool YObjectBase::ReportRemovedFile(const Context& context, const YVamDatabase::YFileRecord& record,
                                    RemoveReason reason) {
  if (record.backupSessionTime == context->m_piecesManager->GetSessionTime()) {
    Trace(CRITICAL, "Session times match, not removing " + record.path);
    return false;
  }
  if (reason == FileNotSelected) {
    if (TQ::YWinUtil::IsPathVolume(record.path)) {
      const TQ::YPathFilter::VolumeSelections selections =
          context->m_pathFilter.GetVolumeSelectionsCopy();
      if (selections.count(TQ::YVolume(record.path)) || IsAllSchedulesPath(*context, record.path))
        return false;
    }
    if (!IsFileExcludedFromAllSchedules(context, record.path)) {
      if (context->m_pathFilter.IsPathSelected(record.path) ||
          IsAllSchedulesPath(*context, record.path))
        return false;
    }
  }
  // Every field of the piece is set here: the buffer's last piece leaves
  // nothing behind.
  const uint32_t size = uint32_t(sizeof(_tagVAM_PIECE_INFO_PATH_HDR) + record.path.size() + 1);
  YVamPiecesHeader& buffer = context->m_piecesHeader;
  buffer.Resize(size, false);
  unsigned char* bytes = buffer;
  std::memset(bytes, 0, size);
  _tagVAM_PIECE_HDR header{};
  header.magic = VAM_PIECE_MAGIC;
  header.type = VAM_PIECE_TYPE_INFO_FILE_REMOVED;
  header.size = buffer.Size(true);
  header.groupId = 0xFFFFFFFF;
  header.subGroupId = 0xFFFFFFFF;
  header.databaseId = uint32_t(record.databaseId);
  header.association = VAM_PIECE_NO_ASSOCIATION;
  header.sequenceId = context->m_headerManager.IncrementSequenceId();
  header.dataType = 0xFFFFFFFF;
  std::memcpy(bytes, &header, sizeof(header));
  std::memcpy(bytes + sizeof(header), record.path.c_str(), record.path.size() + 1);
  context->m_piecesManager->AddPiece(nullptr, reinterpret_cast<const _tagVAM_PIECE_HDR*>(bytes));
  Trace(VAM_FSTORE, "Detected removed file key: " + record.path + " record: " + record.ToString());
  return true;
}
