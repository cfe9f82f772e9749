// The restore stream's piece loop, the failure handling of a piece, the
// start of a new file and its close.
#include "ods++/server/vam/file/win/i_file_restore.h"

#include <typeinfo>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/header/piece/piece_read.h"
#include "ods++/server/vam/header/piece/piece_text.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_variant.h"
#include "sup++/thread/y_event.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/trace/trace.h"

namespace {

// Drives the restore by taking queue entries one at a time, reading each as a piece and handing it
// by type to the begin, data or end operation. What passes between pieces, such as the current
// piece, the group to pass over and the open file, lives in the context and not in this object. An
// error from a piece goes to the failure handling, which either marks the piece's group to be
// passed over or throws and so ends the loop. An entry's buffer may be read only until the entry
// goes back to the free list.
const char kSource[] = "ods++/server/vam/file/win/i_file_restore.cpp";
constexpr uint32_t kDeclined = 5117;
constexpr uint32_t kNoShortNameKey = 0xFFFFFFFF;
constexpr uint32_t kDisplayFlags = 0x716;

}  // namespace

// A build for 0x600 or later asks the global object, and a null global counts as not WinPE. Older
// builds read the flag from the startup data.
bool IFileRestore::IsWinpe() {
#if KT_VAM_WINVER >= 0x600
  TQ::YGlobal* global = SvcGetGlobal();
  return global && global->GetWinpeUtil().IsWinpeMode();
#else
  return (SvcGetGlobalDataEx()->flags & SVC_INIT_WINPE) != 0;
#endif
}

bool IFileRestore::FileFailuresAllowed(const Context& context) {
  return context->m_restoreManager->GetAllowFileFailures() || IsWinpe();
}

void IFileRestore::StreamTrace(uint32_t level, const Context& context, const TQ::YString& text) {
  if (!TQ::ClassTraceOn(level)) return;
  std::string prefix = "[" + std::to_string(context->GetStreamNumber());
  // Stream 3 with a piece of group 17 gives "[3-17] ", and without a piece "[3] ". The pointer
  // leads into the queue entry's buffer, so the loop sets it anew for each entry before it traces.
  if (context->m_currentPiece) prefix += "-" + std::to_string(context->m_currentPiece->groupId);
  prefix += "] ";
  Msg(level, "%s %s%s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), prefix.c_str(),
      text.c_str());
}

std::shared_ptr<YFileEntry> IFileRestore::GetNextRestoreEntry(Context& context) {
  return context->m_dispatchQueue->GetUsedEntry(true);
}

void IFileRestore::ProcessRestorePiece(Context& context) {
  YObjectContextBase* objectContext = context->GetObjectContext();
  if (IsWinpe())
    TQ::YEvent::Raise(EVENT_RESTORE_OBJECT,
                      TQ::YVariant(objectContext->m_object->GetPath().ConvertToDisplayPath(
                          kDisplayFlags, false)));
  context->m_backupFile.Initialize(kNoShortNameKey);
  for (;;) {
    // The fetch stands outside the try, so an error from the queue ends the loop without being
    // handled as a file's failure.
    const std::shared_ptr<YFileEntry> entry = GetNextRestoreEntry(context);
    const YFileRestoreEntry::Piece& buffer = static_cast<YFileRestoreEntry&>(*entry).m_piece;
    const uint32_t available = buffer ? buffer->Size() : 0;
    // The restore road queues no piece shorter than its header.
    const auto* piece = available >= sizeof(_tagVAM_PIECE_HDR)
                            ? reinterpret_cast<const _tagVAM_PIECE_HDR*>(buffer->GetBlock())
                            : nullptr;
    context->m_currentPiece = piece;
    // Tested before any other work, so the rest of a failed file neither resets the context nor
    // reaches the operations. The entry must still go back to the free list here.
    if (piece && piece->groupId == context->m_skippedGroup) {
      context->m_dispatchQueue->PutFreeEntry(entry, true);
      continue;
    }
    bool checked = false;
    try {
      if (!piece)
        TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                       "IFileRestore::ProcessRestorePiece", "Piece shorter than its header",
                       VamDriver());
      // A new file first, so that a failure of its first piece is not
      // reported as one of the file before.
      if (piece->flags & VAM_PIECE_FLAG_GROUP_START) {
        // Only fixed header fields are read up to here, and the size test above covers them. The
        // ids are set after the reset, so they belong to the new file.
        NotifyFileContext(context);
        context->SetGroupId(piece->groupId);
        context->SetDatabaseId(piece->databaseId);
      }
      // A piece from the server is read only as far as its own lengths.
      CheckPiece(piece, available);
      checked = true;
      StreamTrace(VAM_STRMD, context, PieceToString(piece));
      switch (piece->type) {
        case VAM_PIECE_TYPE_DATA_BEGIN:
          RestoreFileDataBegin(context, piece);
          break;
        case VAM_PIECE_TYPE_DATA_END:
          RestoreFileDataEnd(context, piece);
          break;
        case VAM_PIECE_TYPE_DATA_DATA:
          RestoreFileData(context, piece);
          break;
        default:
          break;
      }
      // Tested after the switch, so the last piece's own work is done before the close. If that
      // work throws, the close is not reached.
      if (piece->flags & VAM_PIECE_FLAG_LAST_STREAM) RestoreFileClose(context);
    } catch (const TQ::YError& error) {
      HandlePieceFailure(context, piece, checked, error);
    }
    // The piece is not null here: without a header the failure handling throws instead of
    // returning.
    context->m_currentSubGroup = piece->subGroupId;
    context->m_currentStreamType = piece->streamType;
    context->m_currentDataType = piece->dataType;
    // Given back only now, because piece points into the entry's buffer and was read just above.
    context->m_dispatchQueue->PutFreeEntry(entry, true);
  }
}

void IFileRestore::HandlePieceFailure(Context& context, const _tagVAM_PIECE_HDR* piece,
                                      bool checked, const TQ::YError& error) {
  if (piece && error.GetCcode() == kDeclined) {
    context->m_skippedGroup = piece->groupId;
    return;
  }
  // A piece that failed its checks is shown by its header alone.
  const TQ::YString text = !piece    ? TQ::YString("(no piece header)")
                           : checked ? PieceToString(piece)
                                     : PieceHeaderToString(piece);
  // A confined restore's refused path fails its file alone.
  const bool refusedPath =
      context->m_refusedPath && context->m_restoreManager->FailsRefusedPathsAlone();
  // Cleared with each failure that gets here, so that one refused path does not excuse a later,
  // unrelated failure.
  context->m_refusedPath = false;
  // Without a header there is no group to pass over.
  if (!piece || !(FileFailuresAllowed(context) || refusedPath)) {
    StreamTrace(CRITICAL, context, "Failed to process piece " + text + " " + error.GetSummary());
    // The queue gets the error before the throw unwinds this stream.
    context->m_restoreManager->AbortDispatchQueue(error);
    throw error;
  }
  StreamTrace(VAM_STRM, context, "Allowing file failure " + text + " " + error.GetSummary());
  // An error while reporting is swallowed, because the group must still be marked below. Otherwise
  // its remaining pieces would be processed as if the file were sound.
  try {
    // A failure before the metadata ended leaves no header to name the file.
    TQ::YString path;
    uint32_t attributes = 0;
    if (context->m_fileMetadataHeader.Size() != 0) {
      path = context->m_fileMetadataHeader.GetFilePath(0);
      attributes = context->m_fileMetadataHeader.GetFileAttributesW();
    }
    context->GetObjectContext()->m_headerManager.SignalFileError(context, path, attributes, error);
  } catch (const TQ::YError&) {
  }
  // If group 12 fails at its third piece, the loop recycles the later pieces of group 12 unread
  // and resumes with the first piece of another group.
  context->m_skippedGroup = piece->groupId;
}

void IFileRestore::NotifyFileContext(Context& context) { context->StartGroup(); }

void IFileRestore::RestoreFileClose(Context& context) {
  StreamTrace(VAM_STRM, context, "Closing file " + context->m_fileMetadataHeader.GetFilePath(0));
  // Closed before it is counted, so a close that throws leaves the file out of the count and is
  // handled as a failure of its last piece.
  context->CloseBackupFile();
  context->GetObjectContext()->m_piecesManager->IncrementFileCount();
}
