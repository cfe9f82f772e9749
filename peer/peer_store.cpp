/*
 * Keeps stored objects in a directory: content files named by their hash below "content", and one
 * text index per object below "objects". An index names its streams' data by hash alone, so
 * reading a stream means joining the content files of its parts in order. PeerStoreFormat and
 * PeerStoreParse are the two halves of the index format and must change together. Load and Save
 * wrap them with the file handling, and both indexes and content are written to a temporary file
 * and renamed into place.
 */
#include "peer/peer_store.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

const char kMagic[] = "ktspeer-store 1";
// IsHash accepts exactly this many lowercase hex digits, so uppercase digits are refused.
constexpr size_t kHashLength = 72;

// Keeps blanks and line ends out of a field, since Fields splits at blanks and the parser at
// newlines: "My File" becomes "My%20File". An empty text is written "-", so a real "-" has to
// become "%2D". Bytes from 0x80 up pass unchanged.
std::string Escape(const std::string& text) {
  if (text.empty()) return "-";
  if (text == "-") return "%2D";
  std::string out;
  char hex[4];
  for (unsigned char c : text) {
    if (c == '%' || c == ' ' || c < 0x20 || c == 0x7F) {
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses Escape, and also PeerStoreObjectKey for Objects. On false, text may hold the part
// decoded so far.
bool Unescape(const std::string& field, std::string* text) {
  text->clear();
  if (field == "-") return true;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      *text += field[i];
      continue;
    }
    // Both digits must lie inside the field: "%41" has size 3 and passes with i = 0, "%4" has size
    // 2 and fails.
    if (i + 2 >= field.size()) return false;
    const int high = HexDigit(field[i + 1]), low = HexDigit(field[i + 2]);
    if (high < 0 || low < 0) return false;
    *text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// Also guards ContentPath: a hash read from an index cannot bring a '/' or '.' into a file name.
bool IsHash(const std::string& text) {
  if (text.size() != kHashLength) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The digit check comes first because strtoull would accept leading blanks and a sign. UINT64_MAX
// has 20 digits, but so have larger numbers, and those are caught by errno, which strtoull does
// not clear itself. value is set only on success.
bool Number(const std::string& text, uint64_t most, uint64_t* value) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  const unsigned long long parsed = strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || parsed > most) return false;
  *value = parsed;
  return true;
}

// Returns at least one field, even for an empty line, so the parser may read f[0] unchecked. Two
// blanks in a row give an empty field between them.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t blank = line.find(' ', start);
    // For the last field blank is npos, and substr cuts the oversized count at the end of the
    // line.
    fields.push_back(line.substr(start, blank - start));
    if (blank == std::string::npos) return fields;
    start = blank + 1;
  }
}

// Writes the bytes to a temporary name beside path, then renames it over
// path.
bool WriteAtomically(const std::string& path, const void* data, size_t size) {
  // The process id and this counter keep the temporary names of concurrent writers apart.
  static std::atomic<uint32_t> serial{0};
  const std::string temporary =
      path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(serial++);
  FILE* out = fopen(temporary.c_str(), "wb");
  if (!out) return false;
  // An empty content file is valid; fwrite is skipped for it, so data may then be null.
  bool good = size == 0 || fwrite(data, 1, size, out) == size;
  good = fflush(out) == 0 && good;
  // fclose stands left of && so that the file is closed after an earlier failure too. Its own
  // result counts, as buffered data may fail to be written only then.
  good = fclose(out) == 0 && good;
  if (good && rename(temporary.c_str(), path.c_str()) == 0) return true;
  remove(temporary.c_str());
  return false;
}

}  // namespace

// Brings different spellings of a path to one object name: with host "h", both "c:/data/" and
// "C:\data" give "h\C:\data". Trailing separators are dropped only while more than two characters
// remain, so "C:\" becomes "C:".
std::string PeerStoreObjectName(const std::string& host, const std::string& path) {
  std::string name = path;
  for (char& c : name)
    if (c == '/') c = '\\';
  while (name.size() > 2 && name.back() == '\\') name.pop_back();
  if (name.size() >= 2 && name[1] == ':')
    name[0] = static_cast<char>(toupper(static_cast<unsigned char>(name[0])));
  return host + "\\" + name;
}

// The order of records carries meaning. The parser expects the five head lines first, and gives a
// stream line to the last file line before it, so the object's own streams must precede the files.
std::string PeerStoreFormat(const PeerStoreObject& object) {
  std::ostringstream out;
  out << kMagic << "\n"
      << "object " << Escape(object.name) << "\n"
      << "commit " << (object.commitId.empty() ? "-" : object.commitId) << "\n"
      << "sequence " << object.lastSequenceId << "\n"
      << "next-database-id " << object.nextDatabaseId << "\n";
  for (const PeerStoreComponent& component : object.components)
    out << "component " << component.classId << " " << component.subClassId << " "
        << Escape(component.name) << "\n";
  const auto streams = [&out](const std::vector<PeerStoreStream>& list) {
    for (const PeerStoreStream& stream : list) {
      out << "stream " << stream.dataType << " " << stream.streamType << " " << stream.length << " "
          << stream.hash << " " << Escape(stream.name) << "\n";
      for (const PeerStorePart& part : stream.parts)
        out << "part " << part.offset << " " << part.size << " " << part.hash << "\n";
    }
  };
  streams(object.objectStreams);
  for (const auto& [path, file] : object.files) {
    out << "file " << file.databaseId << " " << file.size << " " << file.attributes << " "
        << Escape(path) << "\n";
    streams(file.streams);
  }
  out << "end\n";
  return out.str();
}

// file and stream point to the records that later lines add to; while file is null, streams belong
// to the object. On failure error names the reason and object may be partly filled.
bool PeerStoreParse(const std::string& text, PeerStoreObject* object, std::string* error) {
  *object = PeerStoreObject();
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  const auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  const char* const heads[] = {"object", "commit", "sequence", "next-database-id"};
  PeerStoreFile* file = nullptr;
  PeerStoreStream* stream = nullptr;
  bool ended = false;
  while (std::getline(in, line)) {
    ++number;
    if (ended) return fail("text after end");
    const std::vector<std::string> f = Fields(line);
    uint64_t a = 0, b = 0, c = 0;
    if (number == 1) {
      if (line != kMagic) return fail("not a ktspeer-store 1 index");
    } else if (number <= 5) {
      if (f.size() != 2 || f[0] != heads[number - 2])
        return fail(std::string("expected ") + heads[number - 2]);
      if (number == 2 && !Unescape(f[1], &object->name)) return fail("bad object name");
      if (number == 3 && f[1] != "-") object->commitId = f[1];
      if (number == 4 && !Number(f[1], UINT64_MAX, &object->lastSequenceId))
        return fail("bad sequence id");
      if (number == 5) {
        if (!Number(f[1], UINT32_MAX, &a) || a == 0) return fail("bad next database id");
        object->nextDatabaseId = static_cast<uint32_t>(a);
      }
    } else if (f[0] == "component") {
      std::string name;
      // Components are accepted only before the first object stream and the first file, where
      // PeerStoreFormat puts them.
      if (file || !object->objectStreams.empty() || f.size() != 4 ||
          !Number(f[1], UINT32_MAX, &a) || !Number(f[2], UINT32_MAX, &b) ||
          !Unescape(f[3], &name) || name.empty())
        return fail("bad component record");
      object->components.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(b), name});
    } else if (f[0] == "file") {
      std::string path;
      if (f.size() != 5 || !Number(f[1], UINT32_MAX, &a) || !Number(f[2], UINT64_MAX, &b) ||
          !Number(f[3], UINT32_MAX, &c) || !Unescape(f[4], &path) || path.empty())
        return fail("bad file record");
      // Without this check operator[] would return the earlier entry, and the second record's
      // streams would be added to it.
      if (object->files.count(path)) return fail("file listed twice");
      file = &object->files[path];
      file->databaseId = static_cast<uint32_t>(a);
      file->size = b;
      file->attributes = static_cast<uint32_t>(c);
      // Makes a part line directly after a file line fail instead of joining the previous file's
      // last stream.
      stream = nullptr;
    } else if (f[0] == "stream") {
      uint64_t length = 0;
      if (f.size() != 6 || !Number(f[1], UINT32_MAX, &a) || !Number(f[2], UINT32_MAX, &b) ||
          !Number(f[3], UINT64_MAX, &length) || !IsHash(f[4]))
        return fail("bad stream record");
      std::vector<PeerStoreStream>& list = file ? file->streams : object->objectStreams;
      list.emplace_back();
      // Taken anew for each stream, since growing the vector may move its elements.
      stream = &list.back();
      stream->dataType = static_cast<uint32_t>(a);
      stream->streamType = static_cast<uint32_t>(b);
      stream->length = length;
      stream->hash = f[4];
      if (!Unescape(f[5], &stream->name)) return fail("bad stream name");
    } else if (f[0] == "part") {
      if (!stream) return fail("part without a stream");
      if (f.size() != 4 || !Number(f[1], UINT64_MAX, &a) || !Number(f[2], UINT32_MAX, &b) ||
          !IsHash(f[3]))
        return fail("bad part record");
      const uint64_t expected =
          stream->parts.empty() ? 0 : stream->parts.back().offset + stream->parts.back().size;
      // Parts must follow each other without gap or overlap, starting at 0. With length 100 and a
      // first part of 60 bytes, the next must be at 60 with at most 40. As earlier parts passed
      // this test, a equal to expected is at most length, so the subtraction cannot wrap.
      if (a != expected || b > stream->length - a) return fail("part out of place");
      stream->parts.push_back({a, static_cast<uint32_t>(b), f[3]});
    } else if (line == "end") {
      ended = true;
    } else {
      return fail("unknown record");
    }
  }
  // An index cut off at a line border would otherwise look complete.
  if (!ended) return fail("no end record (index cut short)");
  // The check of each part stops a stream from having too much data; this one finds too little. A
  // stream of length 100 with a single part of 60 bytes is reported as having parts for 60 of 100
  // bytes.
  const auto covered = [&](const std::vector<PeerStoreStream>& list, const std::string& owner) {
    for (const PeerStoreStream& s : list) {
      const uint64_t end = s.parts.empty() ? 0 : s.parts.back().offset + s.parts.back().size;
      if (end != s.length) {
        *error = "a stream of " + owner + " has parts for " + std::to_string(end) + " of " +
                 std::to_string(s.length) + " bytes";
        return false;
      }
    }
    return true;
  };
  if (!covered(object->objectStreams, "the object")) return false;
  for (const auto& [path, entry] : object->files)
    if (!covered(entry.streams, path)) return false;
  return true;
}

// Returns the number of entries erased, 0 when nothing matched. With folder set, an empty path
// matches every file.
size_t PeerStoreRemovePath(PeerStoreObject* object, const std::string& path, bool folder) {
  size_t removed = object->files.erase(path);
  if (!folder) return removed;
  // The closing backslash keeps folder "C:\Data" from also taking "C:\Database". A path that
  // already ends in one, such as "C:\", is used as it is.
  const std::string below = path.empty() || path.back() == '\\' ? path : path + "\\";
  // The files are ordered by path, so all entries with this prefix stand together from lower_bound
  // on.
  for (auto it = object->files.lower_bound(below);
       it != object->files.end() && it->first.compare(0, below.size(), below) == 0;) {
    it = object->files.erase(it);
    ++removed;
  }
  return removed;
}

PeerStore::PeerStore(std::string dir) : dir_(std::move(dir)) {}

// Empty for text that is not a hash, which the callers check before using the path. The first two
// digits name a subdirectory, which spreads the content files.
std::string PeerStore::ContentPath(const std::string& hash) const {
  if (!IsHash(hash)) return std::string();
  return dir_ + "/content/" + hash.substr(0, 2) + "/" + hash;
}

bool PeerStore::HasContent(const std::string& hash) const {
  const std::string path = ContentPath(hash);
  std::error_code ignored;
  return !path.empty() && fs::is_regular_file(path, ignored);
}

// Content already present under the hash counts as success and is neither compared nor rewritten.
// The hash is not computed here, so the caller must pass the one belonging to data.
bool PeerStore::PutContent(const std::string& hash, const void* data, size_t size) const {
  const std::string path = ContentPath(hash);
  if (path.empty()) return false;
  std::error_code status;
  if (fs::is_regular_file(path, status)) return true;
  // Sets status afresh, so a "not found" from the check above does not make the put fail.
  fs::create_directories(fs::path(path).parent_path(), status);
  return !status && WriteAtomically(path, data, size);
}

// Joins the parts of the object stream with data type 0 and strips trailing zero bytes. If there
// are several, the last one wins, as text is cleared for each. Without one, the result is true
// with an empty text. On failure missing gets the hash that could not be read.
bool PeerStore::ReadObjectXml(const PeerStoreObject& object, std::string* text,
                              std::string* missing) const {
  text->clear();
  std::string part;
  for (const PeerStoreStream& stream : object.objectStreams) {
    if (stream.dataType != 0) continue;
    text->clear();
    for (const PeerStorePart& piece : stream.parts) {
      if (!ReadContent(piece.hash, &part)) {
        *missing = piece.hash;
        return false;
      }
      *text += part;
    }
    while (!text->empty() && text->back() == '\0') text->pop_back();
  }
  return true;
}

// Replaces data with the whole content. If the file cannot be opened data is unchanged; after a
// read error it may hold a part.
bool PeerStore::ReadContent(const std::string& hash, std::string* data) const {
  const std::string path = ContentPath(hash);
  FILE* in = path.empty() ? nullptr : fopen(path.c_str(), "rb");
  if (!in) return false;
  data->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) data->append(buffer, n);
  const bool good = !ferror(in);
  fclose(in);
  return good;
}

std::string PeerStore::IndexPath(const std::string& objectName) const {
  return dir_ + "/objects/" + PeerStoreObjectKey(objectName);
}

// Turns an object name into a single file name: "h\C:" becomes "h%5CC%3A". '%' is escaped as well,
// so the key can be decoded back into the name.
std::string PeerStoreObjectKey(const std::string& objectName) {
  std::string key;
  char hex[4];
  for (unsigned char c : objectName) {
    if (isalnum(c) || c == '.' || c == '_' || c == '-') {
      key += static_cast<char>(c);
    } else {
      snprintf(hex, sizeof hex, "%%%02X", c);
      key += hex;
    }
  }
  return key;
}

bool PeerStore::Load(const std::string& objectName, PeerStoreObject* object,
                     std::string* error) const {
  const std::string path = IndexPath(objectName);
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) {
    // Only a missing file means a new, empty object. Another error must fail, or a later Save
    // could replace an index that merely could not be opened.
    if (errno != ENOENT) {
      *error = path + ": " + strerror(errno);
      return false;
    }
    *object = PeerStoreObject();
    object->name = objectName;
    return true;
  }
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  const bool read = !ferror(in);
  fclose(in);
  if (!read) {
    *error = path + ": read failed";
    return false;
  }
  if (!PeerStoreParse(text, object, error)) {
    *error = path + ": " + *error;
    return false;
  }
  // Catches an index file that was copied or renamed to another object's key.
  if (object->name != objectName) {
    *error = path + ": holds the index of " + object->name;
    return false;
  }
  return true;
}

// Replaces the whole index. It does not check that the content files the object names exist.
bool PeerStore::Save(const PeerStoreObject& object, std::string* error) const {
  const std::string path = IndexPath(object.name);
  std::error_code status;
  fs::create_directories(fs::path(path).parent_path(), status);
  const std::string text = PeerStoreFormat(object);
  if (status || !WriteAtomically(path, text.data(), text.size())) {
    *error = path + ": cannot be written";
    return false;
  }
  return true;
}

// Gets the names by decoding the file names, without opening an index, in whatever order the
// directory yields them. A missing directory gives an empty list, and an error midway ends the
// list with the names found so far.
std::vector<std::string> PeerStore::Objects() const {
  std::vector<std::string> names;
  std::error_code status;
  for (fs::directory_iterator it(dir_ + "/objects", status), end; !status && it != end;
       it.increment(status)) {
    const std::string file = it->path().filename().string();
    // Passes over WriteAtomically's temporary files, which are there during a Save or after one
    // that was interrupted.
    if (file.find(".tmp.") != std::string::npos) continue;
    // Keys hold only %XX escapes and plain bytes.
    std::string name;
    if (Unescape(file, &name)) names.push_back(name);
  }
  return names;
}
