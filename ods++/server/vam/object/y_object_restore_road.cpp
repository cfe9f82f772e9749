// The restore road of an object: the open that starts the object thread,
// the thread's body that hands the server's pieces on, path renames, and
// the two closes.
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/object/y_object_restore_road.cpp";

// The piece's header; a piece too short to hold one is refused before
// anything of it is read.
const _tagVAM_PIECE_HDR& Header(const YObjectBase::Piece& piece, const char* function) {
  const uint32_t size = piece ? piece->Size() : 0;
  if (size < sizeof(_tagVAM_PIECE_HDR))
    TQ::YRaiseInfo(
        CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
        ("Piece of " + TQ::YUtil::NumberToString(size) + " bytes is shorter than its header")
            .c_str(),
        VamDriver());
  return *static_cast<const _tagVAM_PIECE_HDR*>(piece->GetBlock());
}

}  // namespace

void YObjectBase::RestoreOpen(const Context& context, const TQ::YString& objectName,
                              const TQ::YString& objectXml) {
  // Restore options that do not parse would restore with the defaults
  // (no renames, in place): refused before anything is written.
  const TQ::YString optionsError = context->LoadOptionsXml(objectXml);
  if (!optionsError.empty())
    TQ::YRaiseInfo(
        CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "YObjectBase::RestoreOpen",
        ("Options XML for '" + GetLogDisplayName() + "' does not parse: " + optionsError).c_str(),
        VamDriver());
  context->m_fileIndexPrefix = objectName;
  context->m_headerManager.Initialize(context.get());
  context->m_piecesManager.Cast<YPiecesRestoreManager>()->Initialize(context.get());
  const uint32_t streamCount =
      context->GetObjectOptionNumber("File", "StreamCount", m_objectInfo->m_streamCount);
  context->m_fileManager->Initialize(context.get(), streamCount, m_objectInfo->m_allowFileFailures);
  Trace(VAM_OBJECT, "Starting main object restore thread");
  context->m_isOpen = true;
  StartObjectThread(context, &YObjectBase::ObjectPutData);
}

void YObjectBase::ObjectPutData(Context context) {
  try {
    Trace(VAM_OBJECT, GetLogDisplayName() + " Object restore thread starting ");
    LoadObjectXml(context);
    RestorePieces(context);
    context->m_piecesManager.Cast<YPiecesRestoreManager>()->SignalEndOfData();
    context->m_fileManager->Deinitialize();
    context->m_piecesManager->SignalEndOfPieces();
    context->m_headerManager.EndOfData();
    FinalizeRestore(context);
  } catch (TQ::YError& error) {
    context->DeinitializeManagers(error);
    if (TQ::ClassTraceOn(CRITICAL))
      Trace(CRITICAL,
            GetLogDisplayName() + " Object thread terminated with error " + error.GetSummary());
    context->m_cancelled = true;
    throw;
  }
}

void YObjectBase::RestorePieces(const Context& context) {
  YPiecesRestoreManager* pieces = context->m_piecesManager.Cast<YPiecesRestoreManager>();
  for (;;) {
    const Piece piece = pieces->GetIncomingPiece();
    if (!piece || Header(piece, "YObjectBase::RestorePieces").type == VAM_PIECE_TYPE_FINALIZE)
      break;
    // Checked before the piece is handed on: nothing is written once a
    // close has failed the restore, though the queue still holds pieces.
    context->CheckCancel();
    RestoreDataPiece(context, piece);
  }
}

void YObjectBase::RestoreDataPiece(const Context& context, const Piece& piece) {
  const uint32_t dataType = Header(piece, "YObjectBase::RestoreDataPiece").dataType;
  if (dataType >= VAM_DATA_TYPE_WINDOWS_WIN32_STREAM && dataType <= VAM_DATA_TYPE_LINUX)
    context->m_fileManager.Cast<YFileRestoreManager>()->QueueRestorePiece(piece);
  else
    context->m_piecesManager.Cast<YPiecesRestoreManager>()->PutIncomingPiece(piece);
}

void YObjectBase::RestorePathRename(const Context& context, const TQ::YString& source,
                                    const TQ::YString& target, bool flag) {
  Trace(VAM_OBJECT, "Processing path rename request " + source + " " + target);
  context->m_fileManager.Cast<YFileRestoreManager>()->AddPathRename(source, target, flag);
}

void YObjectBase::FinalizeRestore(const Context& context) {
  Trace(VAM_OBJECT, "Finalizing restore for object " + GetLogDisplayName());
}

void YObjectBase::RestoreClose_Successful(const Context& context, uint32_t& status) {
  Trace(VAM_OBJECT, "Successful restore close for object " + GetLogDisplayName());
  if (!context->m_isOpen) return;
  context->PerformanceDump(PERFORMANCE);
  context->m_isOpen = false;
  try {
    context->m_objectThread.Stop();
    context->m_objectThread.CheckRunError();
    // The most derived close, which now finds the context closed.
    RestoreClose_Successful(context, status);
  } catch (TQ::YError& error) {
    if (TQ::ClassTraceOn(CRITICAL))
      Trace(CRITICAL,
            "Failed to close object for restore " + GetLogDisplayName() + " " + error.GetSummary());
    try {
      RestoreClose_Fail(context, status);
    } catch (const TQ::YError&) {
    }
    context->Deinitialize();
    throw;
  }
  context->Deinitialize();
}

void YObjectBase::RestoreClose_Fail(const Context& context, uint32_t& status) {
  Trace(VAM_OBJECT, "Failed restore close for object " + GetLogDisplayName());
  if (!context->m_isOpen) return;
  context->PerformanceDump(PERFORMANCE);
  context->m_isOpen = false;
  context->m_cancelled = true;
  TQ::YError cancelled(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, 0, "", "", VamDriver());
  // The file stream takes no further piece: the one it writes now is the
  // last.
  context->m_fileManager->AbortDispatchQueue(cancelled);
  // Ends the restore thread's wait for pieces.
  context->m_piecesManager->EndOfData(cancelled);
  context->m_objectThread.Stop();
  try {
    context->m_objectThread.CheckRunError();
  } catch (const TQ::YError&) {
  }
  context->Deinitialize();
}
