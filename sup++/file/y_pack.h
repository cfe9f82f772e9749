// The class layer's pack file (sup/file/pack_file.h): one PACK handle, 0
// while no pack is open. Paths are used as given (path-map index 0). Every
// failure is traced at level 400 and thrown as TQ::YError with the pack
// function's status, named for the member that failed. Not copyable: two
// copies would close one handle twice. One thread at a time.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YPack : public YBase {
 public:
  YPack();
  YPack(const YString& path, bool create, uint32_t keyLength, const unsigned char* key);
  YPack(const YPack&) = delete;
  YPack& operator=(const YPack&) = delete;
  // Close().
  ~YPack() override;

  // Closes a pack that is open, then opens path for reading or creates it.
  void Open(const YString& path, bool create, uint32_t keyLength, const unsigned char* key);
  // Appends a file, stored under its own name or under storedName.
  void AddFile(const YString& name, bool compress);
  void AddFile(const YString& name, const YString& storedName, bool compress);
  // Extracts every file below directory and verifies the signature; the
  // directory changes only when the whole pack verified.
  void Extract(const YString& directory);
  void Finalize();
  // Closes the pack when one is open (a created pack not finalized is
  // deleted); never throws.
  void Close();

  uint64_t GetHandle() const { return m_handle; }

 private:
  uint64_t m_handle = 0;
};

}  // namespace TQ
