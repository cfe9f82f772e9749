// Builds one message catalogue file from its text sources, one source per
// language: make_catalogue OUTPUT SOURCE... (the first source becomes
// language entry 0, the fallback). A source's language code is the name of
// the directory it lies in ("resource/eng/xxxsup.txt" is "eng").
//
// Source lines: "#" starts a comment line; "group N" (once, before any
// text) names the message group; every other non-blank line is an id, then
// blanks, then the text (blanks at its ends are dropped: write \x20 for
// one). The id is the full message id (group << 16 | index) or the index
// alone, in C notation; index bit 0x8000 makes the message loadable.
// Escapes in texts: \\ \n \r \t \xHH.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "sup/trace/message_file.h"

namespace {

struct Source {
  std::string path;
  std::string code;
  uint32_t group = 0;
  std::map<uint32_t, std::string> texts;  // index -> text
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::cerr << where << ": error: " << what << "\n";
  std::exit(1);
}

std::string LanguageOf(const std::string& path) {
  std::string dir =
      path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  std::string code = dir.substr(dir.find_last_of('/') + 1);
  if (code.size() != 3) Fail(path, "the directory of a source must be a three-letter language");
  return code;
}

bool ParseNumber(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(const std::string& where, const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    char c = i + 1 < raw.size() ? raw[++i] : '\0';
    switch (c) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        int high = i + 1 < raw.size() ? HexDigit(raw[i + 1]) : -1;
        int low = i + 2 < raw.size() ? HexDigit(raw[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0))
          Fail(where, "\\x needs two hexadecimal digits and must not be 00");
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        Fail(where, "unknown escape (use \\\\ for a backslash)");
    }
  }
  return out;
}

Source Read(const std::string& path) {
  Source source;
  source.path = path;
  source.code = LanguageOf(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot be read");
  std::string line;
  for (uint32_t number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    size_t keyEnd = line.find_first_of(" \t", start);
    std::string key = line.substr(start, keyEnd == std::string::npos ? keyEnd : keyEnd - start);
    // The text runs from its first to its last non-blank character.
    size_t textStart =
        keyEnd == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", keyEnd);
    std::string raw;
    if (textStart != std::string::npos)
      raw = line.substr(textStart, line.find_last_not_of(" \t") + 1 - textStart);

    if (key == "group") {
      uint32_t group = 0;
      if (source.group || !source.texts.empty() || !ParseNumber(raw, &group) || group < 1 ||
          group > 255)
        Fail(where, "\"group N\" with N in 1-255 must come once, before any text");
      source.group = group;
      continue;
    }
    if (!source.group) Fail(where, "a text before the \"group N\" line");
    uint32_t id = 0;
    if (!ParseNumber(key, &id)) Fail(where, "\"" + key + "\" is not a message id");
    if (id > 0xFFFF && id >> 16 != source.group)
      Fail(where, "message id of another group than " + std::to_string(source.group));
    uint32_t index = id & 0xFFFF;
    if (!source.texts.emplace(index, Unescape(where, raw)).second)
      Fail(where, "a second text for the same id");
  }
  if (!source.group) Fail(path, "no \"group N\" line");
  return source;
}

void Put32(std::vector<char>* file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*file)[at + i] = static_cast<char>(value >> (8 * i));
}

// One language: both offset tables, then both text areas. Each area begins
// with a NUL so that no text has offset 0 ("no message").
void Append(std::vector<char>* file, const Source& source, uint32_t staticCount,
            uint32_t loadableCount, _tagMSGLANG* entry) {
  entry->present = 1;
  std::memcpy(entry->code, source.code.c_str(), 4);
  entry->staticTable = static_cast<uint32_t>(file->size());
  entry->loadableTable = entry->staticTable + staticCount * 4;
  file->resize(entry->loadableTable + loadableCount * 4u, 0);

  for (int loadable = 0; loadable < 2; ++loadable) {
    const uint32_t area = static_cast<uint32_t>(file->size());
    file->push_back('\0');
    for (const auto& [index, text] : source.texts) {
      if (((index & MSG_FILE_LOADABLE_BIT) != 0) != (loadable != 0)) continue;
      uint32_t table = loadable ? entry->loadableTable : entry->staticTable;
      Put32(file, table + (index & MSG_FILE_INDEX_MASK) * 4,
            static_cast<uint32_t>(file->size()) - area);
      file->insert(file->end(), text.begin(), text.end());
      file->push_back('\0');
    }
    uint32_t size = static_cast<uint32_t>(file->size()) - area;
    if (loadable) {
      entry->loadableArea = area;
      entry->loadableSize = size;
    } else {
      entry->staticArea = area;
      entry->staticSize = size;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_catalogue OUTPUT SOURCE...\n";
    return 2;
  }
  const std::string output = argv[1];
  std::vector<Source> sources;
  for (int i = 2; i < argc; ++i) sources.push_back(Read(argv[i]));
  if (sources.size() > MSG_FILE_LANGUAGES) Fail(output, "more than 32 languages");

  uint32_t staticCount = 0, loadableCount = 0;
  for (const Source& source : sources) {
    if (source.group != sources[0].group)
      Fail(source.path, "another group than " + sources[0].path);
    for (const auto& entry : source.texts) {
      uint32_t index = entry.first;
      uint32_t& count = (index & MSG_FILE_LOADABLE_BIT) ? loadableCount : staticCount;
      if ((index & MSG_FILE_INDEX_MASK) + 1 > count) count = (index & MSG_FILE_INDEX_MASK) + 1;
    }
  }

  _tagMSGHDR header = {};
  std::snprintf(header.banner, sizeof header.banner, "Message catalogue, group %u\r\n\x1A",
                sources[0].group);
  header.staticCount = staticCount;
  header.loadableCount = loadableCount;
  std::vector<char> file(sizeof header, 0);
  for (size_t i = 0; i < sources.size(); ++i)
    Append(&file, sources[i], staticCount, loadableCount, &header.language[i]);
  if (file.size() > 0xFFFFFFFFu) Fail(output, "the catalogue would exceed 4 GiB");
  std::memcpy(file.data(), &header, sizeof header);

  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) Fail(temporary, "cannot be written");
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) Fail(output, "cannot be replaced");
  return 0;
}
