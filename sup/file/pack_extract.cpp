// Extracting a pack. Files are written into a staging folder inside the
// target directory and moved into place only once the trailer verifies,
// so that a pack with another key or altered content changes nothing.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sup/codec/lzrw_compress.h"
#include "sup/codec/sign.h"
#include "sup/config/path_map.h"
#include "sup/core/handle_pin.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/file/pack_internal.h"
#include "sup/file/pack_names.h"
#include "sup/osd/osd_file.h"
#include "sup/text/path_string.h"
#include "sup/text/runtime_number.h"

namespace {

// Makes one pass over an open pack and unpacks it through a staging folder. SvcPack2Extract reads
// a record at a time; File takes over the stream for the data records behind its header; the
// trailer ends the loop and, once the signature verifies, Place runs. The pack's record buffer,
// read offset and running digest are shared with the reader, so records are taken strictly in
// order and a record is copied before the next read overwrites it. The Extraction object is local
// to the call, so its destructor clears the staging folder on success and failure alike.
enum : uint32_t {
  kCreateMode = FILE_MODE_WRITE | FILE_MODE_OPEN_ALWAYS | FILE_MODE_CREATE_ALWAYS,
  kStagingTries = 8,
};

// Folds A to Z and passes other bytes through: "Data\Ab.TXT" gives "data\ab.txt".
std::string Folded(const std::string& text) {
  std::string folded = text;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// Begin must succeed first, because File joins names to the two folders it sets. Place runs once,
// after the signature is accepted, since it moves the staged files away.
class Extraction {
 public:
  explicit Extraction(_tagSYSPACK* pack) : pack_(pack) {}
  ~Extraction() { End(); }

  // Makes the target directory when it is missing and the staging folder.
  uint32_t Begin(uint32_t index, const char* directory);
  // Stages the file whose header is in the record buffer, with its data.
  uint32_t File();
  // Moves every staged file into place, each followed by operation 10.
  uint32_t Place();

 private:
  struct Staged {
    std::string name;  // native separators
    std::string target;
    std::string staged;
  };
  uint32_t Join(const std::string& base, const char* name, std::string* out);
  uint32_t CrossesLink(const std::string& target, const char* name, std::set<std::string>* known);
  uint32_t WriteData(uint64_t file, uint64_t length);
  void End();

  _tagSYSPACK* pack_;
  std::string directory_;
  std::string staging_;
  std::string stagingName_;
  // Together with placedAny_ this decides whether End removes the target directory.
  bool madeDirectory_ = false;
  bool placedAny_ = false;
  // In order of first appearance in the pack, which is the order Place moves them.
  std::vector<Staged> files_;
  std::set<std::string> names_;    // folded, as the machine compares names
  std::set<std::string> checked_;  // folders of the target known to be no link
};

uint32_t Extraction::Begin(uint32_t index, const char* directory) {
  char path[SYSFILE_PATH_SIZE];
  uint32_t status = SvcGetPathName(index, directory, sizeof(path), path);
  if (status != SVC_OK) return status;
  SvcConvertToNativePathSeperators(path);
  directory_ = path;
  if (SvcDoesFileExist(0, path) != SVC_OK) {
    status = SvcCreateDirectory(0, path, 1);
    if (status != SVC_OK) return status;
    madeDirectory_ = true;
  }
  // A fresh name: the folder must be this extraction's alone.
  for (uint32_t attempt = 0; attempt < kStagingTries; ++attempt) {
    uint32_t high = 0, low = 0;
    SvcGetRandomValue(&high);
    SvcGetRandomValue(&low);
    char name[32];
    // 9 characters, 16 hex digits and the NUL take 26 of the 32 bytes.
    snprintf(name, sizeof name, "~kt-pack-%08x%08x", high, low);
    std::string staging;
    status = Join(directory_, name, &staging);
    if (status != SVC_OK) return status;
    if (SvcDoesFileExist(0, staging.c_str()) == SVC_OK) continue;
    status = OsdCreateDirectory(staging.c_str());
    if (status == SVC_OK) {
      // Set once the folder exists, so End does not delete a folder that this extraction did not
      // create.
      staging_ = staging;
      stagingName_ = Folded(name);
      return SVC_OK;
    }
  }
  return status;
}

uint32_t Extraction::Join(const std::string& base, const char* name, std::string* out) {
  char path[SYSFILE_PATH_SIZE];
  uint32_t status = SvcCopyAndAppendPathEntry(base.c_str(), name, sizeof(path), path);
  if (status != SVC_OK) return status;
  *out = path;
  return SVC_OK;
}

// 36 when an entry on the way from the target directory to the file (the
// file itself included) is a link or another reparse point.
uint32_t Extraction::CrossesLink(const std::string& target, const char* name,
                                 std::set<std::string>* known) {
  std::string path = directory_;
  // With C:\out and a\b.txt this looks at C:\out\a, then C:\out\a\b.txt; the target directory
  // itself is not examined.
  for (const char* component = name; *component;) {
    const size_t length = strcspn(component, "\\");
    if (path.back() != '\\') path += '\\';
    path.append(component, length);
    component += length;
    if (*component) ++component;
    if (length == 0 || known->count(path)) continue;
    uint32_t attributes = 0;
    // An entry that is not there yet has nothing below it, so the walk ends with success.
    if (SvcGetEntryAttributes(0, path.c_str(), &attributes) != SVC_OK) return SVC_OK;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return SVC_BAD_ARGUMENT;
    // A path as long as the target is the file itself and is not remembered; its folders are, so
    // files sharing a folder cost one lookup for it.
    if (path.size() < target.size()) known->insert(path);
  }
  return SVC_OK;
}

// Reads data records until length raw bytes are written; a file of length 0 has no data record, so
// nothing is read.
uint32_t Extraction::WriteData(uint64_t file, uint64_t length) {
  for (uint64_t written = 0; written < length;) {
    uint32_t status = sup::PackReadRecord(pack_);
    if (status != SVC_OK) return status;
    _tagPACK_DATA head;
    memcpy(&head, pack_->record, sizeof head);
    // The subtraction cannot wrap, as written is below length here. With 100 of 250 bytes written,
    // a record of more than 150 raw bytes is refused.
    if (head.head.magic != PACK_MAGIC_DATA || head.rawLength > length - written)
      return SVC_PACK_BAD_RECORD;
    // Taken after the read, because growing the record buffer may move it.
    const uint8_t* data = pack_->record + sizeof head;
    if (head.compressed) {
      uint32_t expanded = 0;
      status = sup::PackCode(pack_, PACKIO_DECOMPRESS, data, head.storedLength, pack_->workspace,
                             PACK_WORKSPACE_SIZE, &expanded);
      // The write below uses rawLength as its size, so the expansion must have produced exactly
      // that many bytes.
      if (status == SVC_OK && expanded != head.rawLength) status = SVC_LENGTH_DIFFERS;
      if (status != SVC_OK) return status;
      data = pack_->workspace;
    }
    status = SvcWriteFile(file, written, head.rawLength, data);
    if (status != SVC_OK) return status;
    written += head.rawLength;
  }
  return SVC_OK;
}

uint32_t Extraction::File() {
  _tagPACK_FILE_HEADER header;
  // Header and name are copied out because WriteData reads further records into the same buffer.
  memcpy(&header, pack_->record, sizeof header);
  // The reader made sure the name ends inside the record.
  char name[PACK_MAX_NAME_SIZE];
  strcpy(name, reinterpret_cast<const char*>(pack_->record + sizeof header));
  if (!sup::PackNameIsConfined(name)) return SVC_BAD_ARGUMENT;
  SvcConvertToNativePathSeperators(name);
  const std::string first(name, strcspn(name, "\\"));
  // A name starting with the staging folder would have its target inside that folder, which End
  // deletes.
  if (Folded(first) == stagingName_) return SVC_BAD_ARGUMENT;

  Staged file;
  file.name = name;
  uint32_t status = Join(directory_, name, &file.target);
  if (status == SVC_OK) status = Join(staging_, name, &file.staged);
  if (status == SVC_OK) status = CrossesLink(file.target, name, &checked_);
  if (status != SVC_OK) return status;
  snprintf(pack_->target, sizeof(pack_->target), "%s", file.target.c_str());
  // The handler is asked before anything is staged; a non-zero status from it stops the whole
  // extraction.
  status = sup::PackTargetCall(pack_, PACKIO_BEFORE_EXTRACT, pack_->target);
  if (status != SVC_OK) return status;

  uint64_t handle = 0;
  status = SvcOpenFile(0, file.staged.c_str(), kCreateMode, &handle);
  if (status != SVC_OK) {
    // Missing parent folders are made only after the open fails, so a file in a folder already
    // staged needs a single open.
    status = SvcCreateDirectory(0, file.staged.c_str(), 0);
    if (status == SVC_OK) status = SvcOpenFile(0, file.staged.c_str(), kCreateMode, &handle);
    if (status != SVC_OK) return status;
  }
  status = WriteData(handle, header.length);
  // Closed before the status is looked at, so a failed write does not leave the handle open.
  SvcCloseFile(handle);
  if (status != SVC_OK) return status;
  // A name given twice is one file: its last content.
  if (names_.insert(Folded(name)).second) files_.push_back(file);
  return SVC_OK;
}

// Stops at the first failure; files moved before it stay in place.
uint32_t Extraction::Place() {
  // Checked again: the target may have changed while the pack was read.
  std::set<std::string> known;
  for (const Staged& file : files_) {
    uint32_t status = CrossesLink(file.target, file.name.c_str(), &known);
    if (status == SVC_OK) status = SvcCreateDirectory(0, file.target.c_str(), 0);
    if (status == SVC_OK) status = OsdReplaceEntry(file.staged.c_str(), file.target.c_str());
    if (status != SVC_OK) return status;
    // Set right after the move, so a later failure does not make End remove a directory that now
    // holds a file.
    placedAny_ = true;
    snprintf(pack_->target, sizeof(pack_->target), "%s", file.target.c_str());
    status = sup::PackTargetCall(pack_, PACKIO_AFTER_EXTRACT, pack_->target);
    if (status != SVC_OK) return status;
  }
  return SVC_OK;
}

void Extraction::End() {
  // The staging folder lies inside the target directory, so it has to go first.
  if (!staging_.empty()) SvcDeleteDirectory(0, staging_.c_str(), 1);
  if (madeDirectory_ && !placedAny_) SvcDeleteDirectory(0, directory_.c_str(), 0);
}

}  // namespace

uint32_t SvcPack2Extract(uint64_t handle, uint32_t index, const char* directory) {
  HandlePin<_tagSYSPACK> pack(HANDLE_TYPE_PACK, handle);
  if (pack.status() != SVC_OK) return pack.status();
  if (!directory) return SVC_BAD_ARGUMENT;
  if (pack->create) return SVC_NOT_INITIALISED;
  Extraction extraction(pack.get());
  uint32_t status = extraction.Begin(index, directory);
  while (status == SVC_OK) {
    status = sup::PackReadRecord(pack.get());
    if (status != SVC_OK) break;
    const _tagPACK_HEAD* head = reinterpret_cast<const _tagPACK_HEAD*>(pack->record);
    // Open has already consumed the pack's header record; a further one is skipped.
    if (head->magic == PACK_MAGIC_HEADER) continue;
    if (head->magic == PACK_MAGIC_FILE) {
      status = extraction.File();
      continue;
    }
    // File consumes the data records of its file, so one that turns up here belongs to no file and
    // is refused.
    if (head->magic != PACK_MAGIC_TRAILER) {
      status = SVC_PACK_BAD_RECORD;
      break;
    }
    _tagPACK_TRAILER trailer;
    memcpy(&trailer, pack->record, sizeof trailer);
    status = SvcSignFinalizeVerification(pack->sign, trailer.signatureLength, trailer.signature);
    if (status == SVC_OK) status = extraction.Place();
    break;
  }
  return status;
}
