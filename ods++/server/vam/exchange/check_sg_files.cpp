/*
 * Binds the consistency-check library's New and Delete by name, makes one checker on construction
 * and hands it back on destruction.
 */
#include "ods++/server/vam/exchange/check_sg_files.h"

#include "sup++/win/y_library.h"

namespace {
const char kSource[] = "ods++/server/vam/exchange/check_sg_files.cpp";
}  // namespace

class YCheckSGFilesLibrary : public TQ::YLibrary {
 public:
  YCheckSGFilesLibrary() : TQ::YLibrary("CHKSGFILES.dll") {
    Resolve(m_new, "CCheckSGFiles::New");
    Resolve(m_delete, "CCheckSGFiles::Delete");
  }
  platform::CCheckSGFiles* New() const { return Call(m_new, kSource, "CCheckSGFiles::New"); }
  platform::CCheckSGFilesDeleteFn Deleter() const { return m_delete; }

 private:
  platform::CCheckSGFilesNewFn m_new = nullptr;
  platform::CCheckSGFilesDeleteFn m_delete = nullptr;
};

YCheckSGFiles::YCheckSGFiles()
    : m_library(std::make_unique<YCheckSGFilesLibrary>()), m_checker(m_library->New()) {}

YCheckSGFiles::~YCheckSGFiles() {
  // This body runs before m_library is destroyed, so the Delete pointer is used while the library
  // object still exists.
  if (auto release = m_library->Deleter()) release(m_checker);
}
