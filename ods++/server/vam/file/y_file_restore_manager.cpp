/*
 * Passes restore pieces one at a time from the restore thread to a single stream thread, and
 * builds the path limits for the restore. One reusable entry circulates between the queue's free
 * and used lists; a piece still held in it goes back to the pieces manager when the next one is
 * queued. Renames, roots and refused places are only collected here, and turned into new
 * confinement objects on request.
 */
#include "ods++/server/vam/file/y_file_restore_manager.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/core/y_error.h"

YFileRestoreManager::~YFileRestoreManager() {
  try {
    YFileManager::Abort(TQ::YError(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, 0, "", "", VamDriver()));
  } catch (const TQ::YError&) {
  }
}

void YFileRestoreManager::InitializeQueues() {
  m_dispatchQueue.PutFreeEntry(std::make_shared<YFileRestoreEntry>(), true);
}

void YFileRestoreManager::StartStreams() {
  auto context = std::make_shared<YFileRestoreContext>(TakeStreamNumber(), this, m_objectContext,
                                                       &m_dispatchQueue);
  // The object context holds the object and outlives the stream.
  YObject* object = m_objectContext->m_object.get();
  // The thread's function shares ownership of the context, which keeps it alive as long as the
  // function exists; the object is held as a raw pointer.
  m_streamThreads.AddThread(
      std::make_shared<TQ::YThread>(
          [object, context]() mutable { object->ProcessRestorePiece(context); }, kStreamName),
      true);
}

void YFileRestoreManager::QueueRestorePiece(const Piece& piece) {
  // Cast first: a failed cast must not keep the only entry.
  YPiecesRestoreManager* pieces = m_objectContext->m_piecesManager.Cast<YPiecesRestoreManager>();
  const std::shared_ptr<YFileEntry> entry = m_dispatchQueue.GetFreeEntry(true);
  auto& restore = static_cast<YFileRestoreEntry&>(*entry);
  if (restore.m_piece) {
    try {
      pieces->PutIncomingPiece(restore.m_piece);
    } catch (...) {
      // Without this the sole entry would be lost and the next call would wait for it in vain. It
      // still holds the old piece, so that call tries the hand-back again.
      m_dispatchQueue.PutFreeEntry(entry, true);
      throw;
    }
    restore.m_piece.reset();
  }
  restore.m_piece = piece;
  m_dispatchQueue.PutUsedEntry(entry, false);
}

void YFileRestoreManager::AddPathRename(const TQ::YString& source, const TQ::YString& target,
                                        bool isFolder) {
  m_pathRenames.push_back(YPathRename{source, target, isFolder});
}

void YFileRestoreManager::AddPathRedirect(const TQ::YString& root) {
  AddPathRename(TQ::YString(), root, true);
}

std::unique_ptr<TQ::YPathConfinement> YFileRestoreManager::MakeConfinement() const {
  // A file no rename moved stays where it was written, outside the target.
  auto confinement = std::make_unique<TQ::YPathConfinement>();
  if (m_confined) {
    // A renamed restore writes below its targets; in place, below the
    // object's own places. No place at all is a root no path passes.
    const std::vector<TQ::YString> roots =
        m_pathRenames.empty() ? m_roots : std::vector<TQ::YString>();
    for (const TQ::YString& root : roots) confinement->AddRoot(root, true);
    // Without this root, an empty ConfineTo list would give the same rootless confinement as an
    // unconfined restore. With two roots and one rename, only the rename's target is added.
    if (roots.empty() && m_pathRenames.empty()) confinement->AddRoot("\\nowhere");
  }
  for (const YPathRename& rename : m_pathRenames) confinement->AddRoot(rename.targetPath);
  return confinement;
}

void YFileRestoreManager::RefuseBelow(const TQ::YString& root) { m_refused.push_back(root); }

std::unique_ptr<TQ::YPathConfinement> YFileRestoreManager::MakeRefusal() const {
  if (m_refused.empty()) return nullptr;
  auto refusal = std::make_unique<TQ::YPathConfinement>();
  for (const TQ::YString& root : m_refused) refusal->AddRoot(root);
  return refusal;
}

// A second call replaces the roots, whereas RefuseBelow adds to its list. The separate flag keeps
// an empty list distinct from no call at all.
void YFileRestoreManager::ConfineTo(const std::vector<TQ::YString>& roots) {
  m_confined = true;
  m_roots = roots;
}
