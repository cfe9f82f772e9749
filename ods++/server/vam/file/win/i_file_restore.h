// How an object writes the files of a restore back to disk. The one "File
// restore stream" thread runs ProcessRestorePiece with its context and
// takes the server's file-data pieces one at a time: a file's metadata
// stream fills the context's metadata header; its end applies the path
// renames, clears and opens the target and hands it short name, hard links,
// attributes and times; every further stream is rebuilt from its
// data-begin, data and data-end pieces; the last data-end closes the file.
// Derived objects replace single slots and call these, so every operation
// takes the context and keeps its state there.
//
// A file that fails is reported to the server and passed over when file
// failures are allowed (or in WinPE), else it aborts the dispatch queue
// and ends the stream with its error. Status 5117 passes a file over
// silently.
//
// Every path a file brings (its target after the renames, its hard links,
// its short names and stream names) must stay where the restore may
// write: below the renames' targets, or without renames on any volume but
// the host root (TQ::YPathConfinement). A path that leaves it fails the
// file with 36 before anything is deleted, opened or linked.
//
// Throws TQ::YError (CRITICAL unless said): RestoreFileDataBegin 5141 (a
// Windows stream without an open file), 12020 (an alternate-data stream
// without a name) and 36 (a stream of 2^63 bytes or more, or a name that
// is no single name); RestoreFileData 36 for data before its stream's
// begin, at an offset past what its stream holds, or a metadata header
// past YVamHeader::kMaxSize; RestoreFileDataEnd 36 (header words the
// header does not bear, a path outside the restore's place), 4055 (a link
// entry without a path, or fewer links than counted), 3136 for a header
// of another platform, 12023 from the open of a missing volume, and what
// renames, deletes and the open throw.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "sup++/core/y_error.h"
#include "sup++/text/y_string.h"

class YFileEntry;
class YFileRestoreContext;
class YVamHeader;
struct _tagVAM_PIECE_HDR;

class IFileRestoreBase {
 public:
  virtual ~IFileRestoreBase() {}
};

class IFileRestore : public IFileRestoreBase {
 public:
  using Context = std::shared_ptr<YFileRestoreContext>;
  // The support events raised in WinPE: the stream starts (the object's
  // display path), a file's metadata ends (its path), a data piece (cData).
  enum : uint32_t {
    EVENT_RESTORE_OBJECT = 0x70004,
    EVENT_RESTORE_FILE = 0x70005,
    EVENT_RESTORE_DATA = 0x70006,
  };

  // The stream's body: returns only by throwing (67 at the end of the
  // data, the queue's abort error, or a file failure not allowed).
  virtual void ProcessRestorePiece(Context& context);
  virtual void RestoreFileData(Context& context, const _tagVAM_PIECE_HDR* piece);
  virtual void RestoreFileDataEnd(Context& context, const _tagVAM_PIECE_HDR* piece);
  virtual void RestoreFileDataBegin(Context& context, const _tagVAM_PIECE_HDR* piece);
  // A new file: the context is reset.
  virtual void NotifyFileContext(Context& context);
  virtual void RestoreFileClose(Context& context);
  // Counts the file's size and applies the first rename that changes the
  // header's paths; true when one did.
  virtual bool ProcessFileRenameOperations(Context& context, YVamHeader& header);
  // Opens the target for writing with the options of the header's
  // attributes.
  virtual void RestoreFileOpen(Context& context, const TQ::YString& path, YVamHeader& header);

  // Waits for the next entry of the dispatch queue's used list.
  std::shared_ptr<YFileEntry> GetNextRestoreEntry(Context& context);
  // The WinPE event of a data piece, then its bytes into the throughput.
  void ReportRestoreData(Context& context, const _tagVAM_PIECE_HDR* piece);

 protected:
  // Counts the file's size into the restore's statistics; in WinPE the
  // file's event. For overrides that place files themselves.
  void CountRestoredFile(Context& context, YVamHeader& header);
  // For overrides whose files must be in place at once, not moved there
  // at the next start: a file opened directly for restore (0x41 when
  // encrypted, else 0x1), a folder through RestoreFileOpen.
  void RestoreFileOpenInPlace(Context& context, const TQ::YString& path, YVamHeader& header);
  // Writes text under the class name of the object's dynamic type,
  // after the context's "[stream-group] " prefix.
  void StreamTrace(uint32_t level, const Context& context, const TQ::YString& text);
  // The context's file failure policy: the manager's allowance, or WinPE.
  static bool FileFailuresAllowed(const Context& context);
  static bool IsWinpe();

 private:
  // The handling of a piece's failure; returns when the file is passed
  // over, throws when the stream must end.
  void HandlePieceFailure(Context& context, const _tagVAM_PIECE_HDR* piece, bool checked,
                          const TQ::YError& error);
  // The data bytes into the open file's current stream; duplicates only
  // where they continue it.
  void WriteStreamData(Context& context, const _tagVAM_PIECE_HDR* piece);
  // The metadata end's further paths become hard links of the file.
  void CreateHardLinks(Context& context, const TQ::YString& path);
  // 36 unless the target path (and, without a rename, every link path)
  // lies where the restore may write and the short names are plain names.
  void CheckFilePaths(Context& context, const std::pair<TQ::YString, TQ::YString>& primary,
                      bool moved);
  // Deletes what stands where a folder reparse point is restored.
  void ClearReparseTarget(Context& context, const TQ::YString& path);
};
