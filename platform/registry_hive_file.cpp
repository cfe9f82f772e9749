/*
 * Stores a registry key tree as a Windows hive file and builds such a tree from one, with hivex
 * doing most of the work on the format. Writing starts from a hand-made hive with a bare root,
 * fills it through hivex, puts long values in place afterwards, and renames the finished temporary
 * over the target. Security descriptors do not pass through hivex: they go into a text file beside
 * the hive, one line per key path, and are laid over the tree once it has been read. Volatile keys
 * are left out of both files. The byte-returning variant runs the same steps on a file in /tmp.
 */
#include "platform/registry_hive_file.h"

#include <errno.h>
#include <fcntl.h>
#include <hivex.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <utf8.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/host_error.h"
#include "platform/registry_hive_big_values.h"
#include "platform/types.h"

namespace platform {
namespace {

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

std::u16string ToUtf16(const char* text) {
  std::string valid;
  // utf8to16 throws on malformed input, so bad sequences are first replaced by U+FFFD. A damaged
  // name in a file then gives an odd name rather than an exception.
  utf8::replace_invalid(text, text + strlen(text), std::back_inserter(valid));
  std::u16string out;
  utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
  return out;
}

void Put16(std::string* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<char>(v & 0xFF);
  (*b)[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string* b, size_t at, uint32_t v) {
  // Shifting bytes out one by one stores little-endian order on any host: 0x1000 becomes 00 10 00
  // 00. The string must already reach at + 4, as nothing here grows it.
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Put64(std::string* b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// A hive that holds only its root key "ROOT": the base block, then one
// 4 KiB bin with the root's key cell, its security cell and free space.
std::string EmptyHive() {
  // One 4 KiB block for the header and one for the bin. Cell offsets in the format count from the
  // first bin, not from the file start, so the root cell's 0x20 lies at file offset 0x1020, just
  // behind the 32-byte bin header.
  const uint32_t kBin = 0x1000;
  std::string b(kBin * 2, '\0');
  uint64_t now = RegistryTime();
  std::memcpy(&b[0], "regf", 4);
  Put32(&b, 0x04, 1);  // sequence numbers equal: the hive is consistent
  Put32(&b, 0x08, 1);
  Put64(&b, 0x0C, now);
  Put32(&b, 0x14, 1);  // version 1.3
  Put32(&b, 0x18, 3);
  Put32(&b, 0x20, 1);     // direct memory load format
  Put32(&b, 0x24, 0x20);  // root cell
  Put32(&b, 0x28, kBin);  // bins size
  Put32(&b, 0x2C, 1);     // clustering factor
  uint32_t sum = 0;
  // The checksum is the XOR of the 127 little-endian words before offset 0x1FC. It has to come
  // after every header field above is set, since hivex refuses to open a hive whose checksum does
  // not match.
  for (size_t i = 0; i < 0x1FC; i += 4)
    sum ^= static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8) |
           (static_cast<uint8_t>(b[i + 2]) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[i + 3])) << 24);
  Put32(&b, 0x1FC, sum);

  const size_t bin = kBin;
  std::memcpy(&b[bin], "hbin", 4);
  Put32(&b, bin + 4, 0);
  Put32(&b, bin + 8, kBin);
  Put64(&b, bin + 0x14, now);

  const char kName[] = "ROOT";
  const uint32_t nkCell = 0x20, nkSize = 0x50 + 8;  // 4 + 0x4C + name, 8-aligned
  const uint32_t skCell = nkCell + nkSize;
  KeySecurity security = DefaultHiveSecurity("S-1-5-32-544");
  std::string sd = EncodeSecurity(security, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
  // 4 bytes of cell size, 20 of fixed record fields and the descriptor, rounded up to a multiple
  // of 8. A 100-byte descriptor gives 124, so the cell takes 128.
  uint32_t skSize = (4 + 20 + static_cast<uint32_t>(sd.size()) + 7) & ~7u;

  size_t nk = bin + nkCell;
  // A negative size marks a cell as in use, so the 88-byte key cell is stored as -88. Offsets
  // written below as nk + 4 + x count x from the "nk" signature, behind this size field.
  Put32(&b, nk, static_cast<uint32_t>(-static_cast<int32_t>(nkSize)));
  std::memcpy(&b[nk + 4], "nk", 2);
  Put16(&b, nk + 6, 0x2C);  // hive entry, no delete, compressed name
  Put64(&b, nk + 8, now);
  Put32(&b, nk + 4 + 0x10, 0xFFFFFFFF);  // no parent
  Put32(&b, nk + 4 + 0x1C, 0xFFFFFFFF);  // no subkey lists
  Put32(&b, nk + 4 + 0x20, 0xFFFFFFFF);
  Put32(&b, nk + 4 + 0x28, 0xFFFFFFFF);  // no value list
  Put32(&b, nk + 4 + 0x2C, skCell);
  Put32(&b, nk + 4 + 0x30, 0xFFFFFFFF);  // no class
  Put16(&b, nk + 4 + 0x48, 4);
  std::memcpy(&b[nk + 4 + 0x4C], kName, 4);

  size_t sk = bin + skCell;
  Put32(&b, sk, static_cast<uint32_t>(-static_cast<int32_t>(skSize)));
  std::memcpy(&b[sk + 4], "sk", 2);
  Put32(&b, sk + 8, skCell);  // the only record links to itself
  Put32(&b, sk + 12, skCell);
  Put32(&b, sk + 16, 1);
  Put32(&b, sk + 20, static_cast<uint32_t>(sd.size()));
  std::memcpy(&b[sk + 24], sd.data(), sd.size());

  // The cells must cover the bin without a gap, so the remainder becomes one free cell, marked by
  // its positive size. With a 128-byte security cell it starts at 0x78 + 0x80 = 0xF8 and is 0xF08
  // long.
  uint32_t freeAt = skCell + skSize;
  Put32(&b, bin + freeAt, kBin - freeAt);
  return b;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fflush hands the buffered bytes to the kernel and must precede fsync, which can sync only what
  // the kernel has. The fclose below stands first in its condition so that the file is closed
  // after a failure too.
  ok = (fflush(f) == 0) && ok && fsync(fileno(f)) == 0;
  return (fclose(f) == 0) && ok;
}

// Flushes a file, or a folder's entries, to the disk.
bool SyncPath(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  return (close(fd) == 0) && ok;
}

// "/x/SAM" gives "/x", "/SAM" gives "/" and a bare "SAM" gives ".", so the result can be opened in
// each case.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Staying in the target's folder keeps the later rename within one file system, where it replaces
// the target in one step. The process id separates processes, but two writes of the same path
// within one process share the name and must not overlap.
std::string TempBeside(const std::string& path) { return path + ".tmp" + std::to_string(getpid()); }

// Long values go in as their first four bytes; *big collects them for
// AppendBigValues.
bool AddTree(hive_h* h, hive_node_h node, const RegKey& key, std::vector<BigValue>* big) {
  std::vector<std::string> names;
  names.reserve(key.values.size());
  std::vector<hive_set_value> values;
  values.reserve(key.values.size());
  // All names are converted before the loop below takes pointers into them. Those pointers must
  // stay valid until hivex_node_set_values returns, so names may not change in between.
  for (const RegValue& value : key.values) names.push_back(ToUtf8(value.name));
  for (size_t i = 0; i < key.values.size(); ++i) {
    const std::string& data = key.values[i].data;
    // A value of 16344 bytes still goes in whole; one of 16345 goes in as a 4-byte placeholder,
    // with its type and name already final.
    values.push_back(hive_set_value{&names[i][0], static_cast<hive_type>(key.values[i].type),
                                    data.size() > kLargestCellValue ? 4 : data.size(),
                                    const_cast<char*>(data.data())});
  }
  if (!values.empty() && hivex_node_set_values(h, node, values.size(), values.data(), 0) != 0)
    return false;
  for (size_t i = 0; i < key.values.size(); ++i) {
    if (key.values[i].data.size() <= kLargestCellValue) continue;
    // The handle hivex gives is the file offset of the value's "vk" cell, which is what
    // AppendBigValues patches with the real length and data offset once the hive has been
    // committed.
    const hive_value_h cell = hivex_node_get_value(h, node, names[i].c_str());
    if (!cell) return false;
    big->push_back(BigValue{cell, key.values[i].data});
  }
  for (const auto& child : key.children) {
    // Skipping a volatile key skips everything below it as well, since the recursion never enters
    // it.
    if (child->isVolatile) continue;
    hive_node_h added = hivex_node_add_child(h, node, ToUtf8(child->name).c_str());
    if (!added || !AddTree(h, added, *child, big)) return false;
  }
  return true;
}

// Fills key from node downwards, parent before children, because each child's starting security is
// derived from its parent's. hivex returns zero-terminated arrays and allocated strings, which
// have to be freed here.
bool ReadTree(hive_h* h, hive_node_h node, RegKey* key) {
  hive_value_h* values = hivex_node_values(h, node);
  if (!values) return false;
  for (size_t i = 0; values[i]; ++i) {
    char* name = hivex_value_key(h, values[i]);
    hive_type type;
    size_t length = 0;
    char* data = hivex_value_value(h, values[i], &type, &length);
    if (name && data)
      PutValue(key, ToUtf16(name), static_cast<uint32_t>(type), std::string(data, length));
    free(name);
    free(data);
  }
  free(values);
  hive_node_h* children = hivex_node_children(h, node);
  if (!children) return false;
  bool ok = true;
  for (size_t i = 0; ok && children[i]; ++i) {
    char* name = hivex_node_name(h, children[i]);
    if (!name) {
      ok = false;
      break;
    }
    auto child = AddChild(key, ToUtf16(name));
    free(name);
    // A provisional descriptor: ApplySecurity later replaces it where the side file has a record
    // for this key. Keys without a record keep the inherited one.
    child->security = InheritedSecurity(key->security, key->security.owner);
    int64_t stamp = hivex_node_timestamp(h, children[i]);
    if (stamp > 0) child->lastWrite = static_cast<uint64_t>(stamp);
    ok = ReadTree(h, children[i], child.get());
  }
  free(children);
  return ok;
}

std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

std::string BytesOf(const std::string& hex) {
  std::string bytes;
  // Two digits make one byte, so "2c00" gives 0x2C and 0x00; an odd digit at the end is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

// One line per key: its path below the hive root ("" for the root), a tab,
// its descriptor in hexadecimal.
void CollectSecurity(const RegKey& key, const std::string& path, std::string* out) {
  *out +=
      path + "\t" +
      HexOf(EncodeSecurity(key.security, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) +
      "\n";
  // Each line carries the full path, such as "A\B", so the reader can resolve it without regard to
  // the order of lines. The volatile test has to match the one in AddTree, so that records are
  // written for the same keys as the hive holds.
  for (const auto& child : key.children)
    if (!child->isVolatile)
      CollectSecurity(*child,
                      path.empty() ? ToUtf8(child->name) : path + "\\" + ToUtf8(child->name), out);
}

void ApplySecurity(const std::string& hostPath, RegKey* root) {
  // Without a side file the stream yields no lines and the tree keeps the security it has.
  std::ifstream in(hostPath + ".security");
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    RegKey* key = root;
    std::stringstream path(line.substr(0, tab));
    std::string part;
    // Walks down from the root one name at a time. An empty path has no parts and so means the
    // root itself; a name that is not found ends the walk with null, and the record is passed
    // over.
    while (key && std::getline(path, part, '\\')) {
      auto child = FindChild(*key, ToUtf16(part.c_str()));
      key = child.get();
    }
    if (!key) continue;
    std::string bytes = BytesOf(line.substr(tab + 1));
    bool hasOwner, hasDacl;
    // Decoding works on a copy, so a record that cannot be decoded leaves the key's security
    // untouched.
    KeySecurity security = key->security;
    if (DecodeSecurity(bytes.data(), static_cast<uint32_t>(bytes.size()), &security, &hasOwner,
                       &hasDacl))
      key->security = security;
  }
}

// Builds the complete hive at temp, synced to disk, and leaves the renaming to the caller. hivex
// can only edit an existing hive, hence the skeleton written first. The root keeps the skeleton's
// name "ROOT"; key's own name is not stored.
uint32_t Commit(const RegKey& key, const std::string& temp) {
  if (!WriteWhole(temp, EmptyHive())) return SetLastErrorFromErrno();
  hive_h* h = hivex_open(temp.c_str(), HIVEX_OPEN_WRITE);
  if (!h) {
    unlink(temp.c_str());
    return ERROR_BADDB;
  }
  std::vector<BigValue> big;
  bool ok = AddTree(h, hivex_root(h), key, &big) && hivex_commit(h, temp.c_str(), 0) == 0;
  hivex_close(h);
  if (ok && !big.empty()) {
    // Long values are patched into the committed bytes, so this has to follow hivex_commit and
    // hivex_close. WriteWhole syncs the result itself, which is why the sync below is needed only
    // without long values.
    std::string bytes;
    ok = ReadWhole(temp, &bytes) && AppendBigValues(big, &bytes) && WriteWhole(temp, bytes);
  } else if (ok) {
    ok = SyncPath(temp);  // hivex writes without syncing
  }
  if (!ok) {
    unlink(temp.c_str());
    return errno == ENOSPC ? static_cast<uint32_t>(ERROR_DISK_FULL)
                           : static_cast<uint32_t>(ERROR_BADDB);
  }
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t ReadHiveFile(const std::string& hostPath, RegKey* key) {
  if (access(hostPath.c_str(), F_OK) != 0) return ERROR_FILE_NOT_FOUND;
  hive_h* h = hivex_open(hostPath.c_str(), 0);
  if (!h) return ERROR_BADDB;
  // The old contents go only after hivex has opened the file, so a missing file or one it rejects
  // leaves the key as it was. The values and their index are emptied together, to be refilled
  // together by ReadTree.
  for (auto& child : key->children) MarkDeleted(child.get());
  key->children.clear();
  key->values.clear();
  key->valueIndex.clear();
  bool ok = ReadTree(h, hivex_root(h), key);
  hivex_close(h);
  if (!ok) return ERROR_BADDB;
  // Needs the finished tree, as records are matched to keys by path.
  ApplySecurity(hostPath, key);
  return ERROR_SUCCESS;
}

uint32_t WriteHiveFile(const std::string& hostPath, const RegKey& key, bool withSecurity) {
  std::string temp = TempBeside(hostPath);
  // The hive is complete in its temporary before either target is touched, so a failure here
  // leaves both the old hive and the old security file in place.
  uint32_t error = Commit(key, temp);
  if (error != ERROR_SUCCESS) return error;
  if (withSecurity) {
    std::string records;
    CollectSecurity(key, "", &records);
    std::string securityTemp = TempBeside(hostPath + ".security");
    if (!WriteWhole(securityTemp, records) ||
        rename(securityTemp.c_str(), (hostPath + ".security").c_str()) != 0) {
      error = SetLastErrorFromErrno();
      unlink(securityTemp.c_str());
      unlink(temp.c_str());
      return error;
    }
  }
  if (rename(temp.c_str(), hostPath.c_str()) != 0) {
    // The error is taken from errno before unlink, which could overwrite it.
    error = SetLastErrorFromErrno();
    unlink(temp.c_str());
    return error;
  }
  // The renames last only once the folder's entries are on the disk.
  if (!SyncPath(FolderOf(hostPath))) return SetLastErrorFromErrno();
  return ERROR_SUCCESS;
}

uint32_t HiveBytes(const RegKey& key, std::string* bytes) {
  char pattern[] = "/tmp/kt_hive_XXXXXX";
  // mkstemp fills in the X's and creates the file, which reserves a unique name. The descriptor is
  // closed at once because Commit works by path.
  int fd = mkstemp(pattern);
  if (fd < 0) return SetLastErrorFromErrno();
  close(fd);
  uint32_t error = Commit(key, pattern);
  if (error == ERROR_SUCCESS && !ReadWhole(pattern, bytes)) error = ERROR_BADDB;
  // Runs on success and failure alike; when Commit has already removed the file, this call merely
  // fails without effect.
  unlink(pattern);
  return error;
}

}  // namespace platform
