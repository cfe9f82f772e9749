// MTA streams for the tests: one put together from its parts (a header's
// folders and lists, entries with UTF-16 names), one read back with the
// restore's readers, and a source over bytes in memory.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ods/dd/exc/stream_format.h"
#include "platform/utf16_text.h"

inline std::u16string MtaWide(const std::string& text) { return platform::Utf8ToUtf16Text(text); }
inline std::string MtaNarrow(const char16_t* text) {
  std::string out;
  platform::Utf16ToUtf8Text(text, &out);
  return out;
}

// Bytes in memory read as a restore reads them; 3085 past their end.
class MemorySource : public Ex2StreamSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  uint32_t Read(void* buffer, uint32_t size) override {
    if (bytes_.size() - at_ < size) return 3085;
    memcpy(buffer, bytes_.data() + at_, size);
    at_ += size;
    return 0;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// An entry's name and content; "/" stands for a folder.
using MtaEntries = std::vector<std::pair<std::string, std::string>>;

// The stream: a count header of build, the MTA header (its count changed
// by countChange) and the entries.
inline std::string MtaCraft(const std::string& database, const std::string& run,
                            const std::vector<std::string>& list1,
                            const std::vector<std::string>& list2, const MtaEntries& entries,
                            int countChange = 0, uint32_t build = 0) {
  std::string bytes;
  const _tagEX2_COUNT_HDR count = Ex2CountHeader(build, 1);
  bytes.append(reinterpret_cast<const char*>(&count), sizeof(count));
  std::vector<std::u16string> wide1, wide2;
  for (const std::string& path : list1) wide1.push_back(MtaWide(path));
  for (const std::string& path : list2) wide2.push_back(MtaWide(path));
  auto header = std::make_unique<_tagEX2_MTA_HDR>();
  if (Ex2MtaHeader(uint32_t(list1.size() + list2.size() + countChange), MtaWide(database),
                   MtaWide(run), wide1, wide2, header.get()))
    return "";
  bytes.append(reinterpret_cast<const char*>(header.get()), sizeof(*header));
  for (const auto& [name, content] : entries) {
    const bool folder = content == "/";
    const std::u16string text = MtaWide(name);
    const _tagEX2_FILE_HDR file =
        Ex2FileHeader(folder ? 0 : content.size(), folder, uint32_t((text.size() + 1) * 2));
    bytes.append(reinterpret_cast<const char*>(&file), sizeof(file));
    bytes.append(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
    if (!folder) bytes += content;
  }
  return bytes;
}

// A stream read back; whole when every byte was read as headers and entries.
struct MtaReadBack {
  _tagEX2_COUNT_HDR count{};
  std::unique_ptr<_tagEX2_MTA_HDR> header = std::make_unique<_tagEX2_MTA_HDR>();
  std::vector<std::string> list1, list2;
  MtaEntries entries;
  bool whole = false;
};

inline std::vector<std::string> MtaList(const char16_t* list) {
  std::vector<std::string> paths;
  for (const char16_t* at = list; *at; at += std::char_traits<char16_t>::length(at) + 1)
    paths.push_back(MtaNarrow(at));
  return paths;
}

inline MtaReadBack MtaParse(const std::string& bytes) {
  MtaReadBack back;
  MemorySource source(bytes);
  if (source.Read(&back.count, sizeof(back.count)) || Ex2ReadMtaHeader(&source, back.header.get()))
    return back;
  back.list1 = MtaList(back.header->list1);
  back.list2 = MtaList(back.header->list2);
  while (!source.AtEnd()) {
    _tagEX2_FILE_HDR file{};
    std::string name;
    if (Ex2ReadFileEntry(&source, true, &file, &name)) return back;
    std::string content(file.size, '\0');
    if (file.size && source.Read(&content[0], uint32_t(file.size))) return back;
    back.entries.emplace_back(name, file.directory ? "/" : content);
  }
  back.whole = true;
  return back;
}
