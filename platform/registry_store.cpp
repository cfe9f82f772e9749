/*
 * Keeps the emulated machine's registry as key trees in memory and answers registry calls from
 * them. A call takes the store's lock, turns its handle into a key with Resolve, which also builds
 * the trees on first use, follows a path with Walk, and checks rights against the handle or the
 * key's security. A change goes through Changed, which marks the hive dirty and schedules a
 * background thread to write its file later; a flush, an unload and the end of the process write
 * without that delay. Hive replacements are only listed in a file and carried out at a later boot,
 * before the hives are mounted.
 */
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <utf8.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/pending_file_renames.h"
#include "platform/power.h"
#include "platform/private_file.h"
#include "platform/privileges.h"
#include "platform/registry.h"
#include "platform/registry_hive_file.h"
#include "platform/token.h"
#include "platform/utf16_text.h"
#include "platform/win_path.h"

// What an HKEY points to when it is not a predefined root. The rights are fixed at the open, so a
// later change of the key's security does not touch an open handle. The shared pointer keeps a
// deleted key in memory, which lets Resolve still read its deleted mark.
struct RegKeyHandle {
  std::shared_ptr<platform::RegKey> key;
  uint32_t granted;
};

namespace platform {

// One mounted tree and the file behind it. Keys refer to it by plain pointer, so its address must
// not change while it is mounted; hives_ therefore holds each one through a unique_ptr.
struct RegHive {
  std::string file;      // the Windows name, for the failure report
  std::string hostPath;  // empty: in memory only
  std::shared_ptr<RegKey> root;
  bool loaded = false;  // mounted by RegLoadKey
  bool dirty = false;
  uint32_t failedWith = ERROR_SUCCESS;  // the error of the last write that failed
};

namespace {

const char kPendingFile[] = "/registry_replace";
const uint32_t kRegistryIoFailed = 1016;

void ApplyPending();

std::string Narrow(const std::u16string& text) {
  std::string out;
  utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

std::u16string Wide(const std::string& text) { return Utf8ToUtf16Text(text); }

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// REG_DWORD data is the number's four bytes as they lie in memory, so 1 is 01 00 00 00 on a
// little-endian host.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The account's profile folder as Windows writes it, with its
// %systemroot% reference when it is the system profile.
std::string ProfileImagePath() {
  const std::string profile = AccountProfile();
  std::string systemRoot;
  if (!GetEnvironmentVariable("SystemRoot", &systemRoot)) systemRoot = "C:\\Windows";
  const std::string systemProfile = systemRoot + "\\System32\\config\\systemprofile";
  if (strcasecmp(profile.c_str(), systemProfile.c_str()) == 0)
    return "%systemroot%\\system32\\config\\systemprofile";
  return profile;
}

// String data includes its terminator: "AB" becomes (2 + 1) * 2 = 6 bytes.
std::string WideData(const std::string& text) {
  std::u16string wide = Wide(text);
  return std::string(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * 2);
}

bool Enabled(const char* privilege) { return IsPrivilegeEnabled(privilege); }

// Set without the store's lock while the lazy writer may be loading it, hence atomic.
std::atomic<RegistryWriteFailureReport> g_writeFailureReport{nullptr};

class Store {
 public:
  ~Store() {
    // The writer has to be joined before the last flush, so that no second thread goes through the
    // hives. Changes made once it is stopping schedule nothing and are written by that flush.
    StopWriter();
    // The reporter's own state may already be gone at the process end.
    g_writeFailureReport.store(nullptr);
    FlushAll();
  }

  // Guards the trees, the hives and the open handles. It is recursive so that code called with it
  // held, such as the failure reporter, can use the registry on the same thread.
  std::recursive_mutex lock;

  // Builds the trees on first use and again when the machine root changed.
  void Ready() {
    // Resolve calls this each time, so a changed machine root takes effect at the next call that
    // names a key.
    std::string root = MachineRoot();
    if (ready_ && root == root_) return;
    if (ready_) Drop();
    root_ = root;
    // Replacements must be renamed into place before Mount reads the files. Later, the old content
    // would already be in memory and the next write would go over the restored file.
    const bool booted = BootIfRebooted();
    if (booted) ApplyPending();
    machine_ = VirtualRoot(u"MACHINE");
    users_ = VirtualRoot(u"USERS");
    std::string systemRoot;
    if (!GetEnvironmentVariable("SystemRoot", &systemRoot)) systemRoot = "C:\\Windows";
    std::string config = systemRoot + "\\System32\\config\\";
    system_ = Mount(machine_.get(), u"SYSTEM", config + "SYSTEM", false);
    Mount(machine_.get(), u"SOFTWARE", config + "SOFTWARE", false);
    Mount(machine_.get(), u"SAM", config + "SAM", false);
    Mount(machine_.get(), u"SECURITY", config + "SECURITY", false);
    // No file stands behind this hive: it is seeded afresh at each mount and Write passes it by.
    Mount(machine_.get(), u"HARDWARE", "", false);
    Mount(users_.get(), u".DEFAULT", config + "DEFAULT", false);
    Mount(users_.get(), Wide(AccountSid()), AccountProfile() + "\\NTUSER.DAT", false);
    // Set before the file renames are carried out: a registry call made from inside them would
    // enter Ready again and has to find the trees built.
    ready_ = true;
    if (booted) CarryOutPendingFileRenames();
  }

  // Writes every hive; the first failure, the others still tried.
  uint32_t FlushAll(bool lazy = false) {
    uint32_t first = ERROR_SUCCESS;
    for (auto& hive : hives_) {
      uint32_t error = Write(hive.get(), lazy);
      if (first == ERROR_SUCCESS) first = error;
    }
    return first;
  }

  void Drop() {
    // The hives are written while they still stand, then the lazy write is cancelled. The keys are
    // marked deleted so that a handle still open gets ERROR_KEY_DELETED from Resolve. The handles
    // themselves stay registered, so their owners can still close them.
    FlushAll();
    DropLazyWrite();
    for (auto& hive : hives_) MarkDeleted(hive->root.get());
    hives_.clear();
    machine_.reset();
    users_.reset();
    system_ = nullptr;
    ready_ = false;
  }

  // A lazy write that fails as the one before did is not reported again.
  uint32_t Write(RegHive* hive, bool lazy = false) {
    // A hive without a host path counts as written even while dirty is set.
    if (!hive->dirty || hive->hostPath.empty()) return ERROR_SUCCESS;
    uint32_t error = WriteHiveFile(hive->hostPath, *hive->root, true);
    if (error == ERROR_SUCCESS) {
      hive->dirty = false;
      hive->failedWith = ERROR_SUCCESS;
      return error;
    }
    // The report normally runs with the store's lock held, so a reporter must not wait for another
    // thread that uses the registry. On failure dirty stays set, which keeps the hive due for a
    // later write.
    RegistryWriteFailureReport report = g_writeFailureReport.load();
    if (report && !(lazy && hive->failedWith == error)) report(hive->file.c_str(), error);
    hive->failedWith = error;
    return error;
  }

  // The hive changed: its lazy write falls due kRegistryLazyWriteMs after
  // the first change since the last one.
  void MarkChanged(RegHive* hive) {
    // Set before the check for a stopping writer: the flush at the process end relies on it.
    hive->dirty = true;
    {
      std::lock_guard<std::mutex> hold(writerLock_);
      // A write already scheduled keeps its due time, so a steady run of changes cannot put it
      // off. Ten changes within the delay lead to one write, timed from the first.
      if (scheduled_ || stopping_.load()) return;  // stopped: the process end writes it
      scheduled_ = true;
      due_ = TickCount() + kRegistryLazyWriteMs;
      ++stretch_;
      // The thread starts with the first change and then serves later stretches too; it is joined
      // only in StopWriter.
      if (!writer_.joinable()) writer_ = std::thread([this] { LazyWriter(); });
    }
    writerWake_.notify_one();
    WakeTickWaiters();  // a writer still waiting for a dropped stretch looks again
  }

  // The hives go: their pending write with them.
  void DropLazyWrite() {
    {
      std::lock_guard<std::mutex> hold(writerLock_);
      scheduled_ = false;
      // The new number ends the writer's wait: it compares the number it noted with this one, and
      // goes back to waiting for a scheduled write.
      ++stretch_;
    }
    WakeTickWaiters();
  }

  // Adds a tree below parent and returns its hive, which hives_ owns. With a file, the content is
  // read from it, or seeded and written when the read fails; without one it is seeded in memory
  // only. The caller makes sure the name is not taken.
  RegHive* Mount(RegKey* parent, const std::u16string& name, const std::string& windowsFile,
                 bool loaded) {
    auto hive = std::make_unique<RegHive>();
    hive->file = windowsFile.empty() ? Narrow(name) : windowsFile;
    hive->loaded = loaded;
    auto root = AddChild(parent, name);
    // Has to be in place before the file is read, since keys without a security record inherit
    // from their parent, and this root is the first in that chain.
    root->security = DefaultHiveSecurity("S-1-5-32-544");
    hive->root = root;
    AssignHive(root.get(), hive.get());
    if (!windowsFile.empty() && ToHostPath(windowsFile, &hive->hostPath) == ERROR_SUCCESS) {
      if (ReadHiveFile(hive->hostPath, root.get()) != ERROR_SUCCESS) {
        Seed(root.get(), name);
        // Write skips a clean hive, so a seeded one is marked first.
        hive->dirty = true;
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(hive->hostPath).parent_path(),
                                            ignored);
        Write(hive.get());
      }
      // Done again for the keys that the read has put below the root.
      AssignHive(root.get(), hive.get());
    } else {
      hive->hostPath.clear();
      Seed(root.get(), name);
    }
    hives_.push_back(std::move(hive));
    return hives_.back().get();
  }

  // The least keys of a new machine hive.
  void Seed(RegKey* root, const std::u16string& name) {
    // Creates the missing keys along a path and returns the last. Keys already there are reused,
    // so "ControlSet001\Services" after "ControlSet001\Control" adds only Services. Each new key
    // inherits from the one above it, owner included.
    auto make = [&](RegKey* under, const std::u16string& path) {
      RegKey* key = under;
      std::u16string part;
      std::basic_stringstream<char16_t> parts(path);
      while (std::getline(parts, part, u'\\')) {
        auto child = FindChild(*key, part);
        if (!child) {
          child = AddChild(key, part);
          child->security = InheritedSecurity(key->security, key->security.owner);
        }
        key = child.get();
      }
      return key;
    };
    if (name == u"SYSTEM") {
      RegKey* select = make(root, u"Select");
      PutValue(select, u"Current", REG_DWORD, Dword(1));
      PutValue(select, u"Default", REG_DWORD, Dword(1));
      PutValue(select, u"Failed", REG_DWORD, Dword(0));
      PutValue(select, u"LastKnownGood", REG_DWORD, Dword(1));
      std::string systemRoot;
      if (!GetEnvironmentVariable("SystemRoot", &systemRoot)) systemRoot = "C:\\Windows";
      uint32_t number = 1;
      VolumeNumber(systemRoot.empty() ? 'C' : systemRoot[0], &number);
      PutValue(make(root, u"Setup"), u"SystemPartition", REG_SZ,
               WideData("\\Device\\HarddiskVolume" + std::to_string(number)));
      make(root, u"ControlSet001\\Control\\Session Manager");
      make(root, u"ControlSet001\\Services");
      // The classic event logs every Windows registers.
      for (const char16_t* log : {u"Application", u"System", u"Security"})
        make(root, std::u16string(u"ControlSet001\\Services\\EventLog\\") + log);
      // HKEY_CURRENT_CONFIG resolves to this key through CurrentControlSet; without it, opening
      // that root would fail on a new machine.
      make(root, u"ControlSet001\\Hardware Profiles\\Current");
      // Every Windows has both lists, empty until something fills them.
      make(root, u"ControlSet001\\Control\\BackupRestore\\FilesNotToBackup");
      make(root, u"ControlSet001\\Control\\BackupRestore\\KeysNotToRestore");
    } else if (name == u"SOFTWARE") {
      make(root, u"Classes");
      make(root, u"Microsoft\\Windows NT\\CurrentVersion");
      // Where Windows records its last clean shutdown.
      make(root, u"Microsoft\\Windows\\CurrentVersion\\Reliability");
      // Windows lists every profile with its folder; the account's is the
      // one whose NTUSER.DAT HKEY_USERS mounts.
      RegKey* profile =
          make(root, u"Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + Wide(AccountSid()));
      PutValue(profile, u"ProfileImagePath", REG_EXPAND_SZ, WideData(ProfileImagePath()));
    } else if (name == u"HARDWARE") {
      make(root, u"DESCRIPTION\\System");
      make(root, u"DEVICEMAP");
      make(root, u"RESOURCEMAP");
    }
  }

  // The parent of mounted hives belongs to no hive itself. Walk and the functions that change keys
  // test for that and refuse keys and values placed directly here.
  std::shared_ptr<RegKey> VirtualRoot(const std::u16string& name) {
    auto root = std::make_shared<RegKey>();
    root->name = name;
    root->security = DefaultHiveSecurity("S-1-5-32-544");
    return root;
  }

  // The key a handle stands for.
  uint32_t Resolve(HKEY key, std::shared_ptr<RegKey>* out, uint32_t* granted) {
    Ready();
    *granted = KEY_ALL_ACCESS;
    if (key == HKEY_LOCAL_MACHINE) {
      *out = machine_;
      return ERROR_SUCCESS;
    }
    if (key == HKEY_USERS) {
      *out = users_;
      return ERROR_SUCCESS;
    }
    // The remaining predefined keys are paths walked anew at each call, so they follow changes.
    // When Select\Current becomes 2, HKEY_CURRENT_CONFIG means the key below ControlSet002. A path
    // that is missing gives ERROR_FILE_NOT_FOUND.
    std::shared_ptr<RegKey> base;
    std::u16string path;
    if (key == HKEY_CURRENT_USER) {
      base = users_;
      path = Wide(AccountSid());
    } else if (key == HKEY_CLASSES_ROOT) {
      base = machine_;
      path = u"SOFTWARE\\Classes";
    } else if (key == HKEY_CURRENT_CONFIG) {
      base = machine_;
      path = u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current";
    }
    if (base) {
      std::shared_ptr<RegKey> found;
      if (Walk(base, path, false, &found, nullptr) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
      *out = found;
      return ERROR_SUCCESS;
    }
    // The value is looked up among the open handles before anything is read through it, so a
    // closed or made-up handle yields an error and is not dereferenced.
    if (!key || !handles_.count(key)) return ERROR_INVALID_HANDLE;
    if (key->key->deleted) return ERROR_KEY_DELETED;
    *out = key->key;
    *granted = key->granted;
    return ERROR_SUCCESS;
  }

  // The path a 32-bit program's open names: with KEY_WOW64_32KEY a key
  // below HKLM\SOFTWARE lies below SOFTWARE\Wow6432Node. Other keys, and
  // opens without the flag, keep their path.
  std::u16string ViewPath(const std::shared_ptr<RegKey>& base, const std::u16string& path,
                          uint32_t access) {
    if (!(access & KEY_WOW64_32KEY)) return path;
    const size_t start = path.find_first_not_of(u'\\');
    if (start == std::u16string::npos) return path;
    auto first = [&](size_t at) {
      size_t end = path.find(u'\\', at);
      return FoldName(path.substr(at, end == std::u16string::npos ? end : end - at));
    };
    const bool atSoftware = base->parent == machine_.get() && FoldName(base->name) == u"SOFTWARE";
    // From an open SOFTWARE key, "Vendor\App" becomes "Wow6432Node\Vendor\App". A path that
    // already names the node is left alone, or it would be entered twice.
    if (atSoftware) {
      if (first(start) == u"WOW6432NODE") return path;
      return u"Wow6432Node\\" + path.substr(start);
    }
    if (base != machine_ || first(start) != u"SOFTWARE") return path;
    // From HKLM, "SOFTWARE\Vendor" is split after its backslash, at 9, and becomes
    // "SOFTWARE\Wow6432Node\Vendor". "SOFTWARE" alone names the key itself and keeps its path.
    size_t rest = path.find(u'\\', start);
    if (rest == std::u16string::npos) return path;
    rest = path.find_first_not_of(u'\\', rest);
    if (rest == std::u16string::npos || first(rest) == u"WOW6432NODE") return path;
    return path.substr(0, rest) + u"Wow6432Node\\" + path.substr(rest);
  }

  // Follows path below start; creates what is missing when create. Link
  // keys on the way lead to their targets; the last one is the link itself
  // with REG_OPTION_OPEN_LINK. Keys made take REG_OPTION_VOLATILE from
  // options, and the last one becomes a link with REG_OPTION_CREATE_LINK
  // (ERROR_ALREADY_EXISTS when it exists).
  uint32_t Walk(std::shared_ptr<RegKey> start, const std::u16string& path, bool create,
                std::shared_ptr<RegKey>* out, bool* created, uint32_t options = 0) {
    std::shared_ptr<RegKey> key = start;
    if (created) *created = false;
    // Creating a link makes it volatile even without REG_OPTION_VOLATILE, along with the keys made
    // on the way to it.
    const bool makeVolatile = (options & (REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK)) != 0;
    size_t at = 0;
    while (at <= path.size()) {
      size_t end = path.find(u'\\', at);
      if (end == std::u16string::npos) end = path.size();
      std::u16string part = path.substr(at, end - at);
      at = end + 1;
      // Leading, doubled and trailing backslashes count for nothing. An empty path therefore
      // yields start itself, without following it if it is a link.
      if (part.empty()) continue;
      if (part.size() > 255) return ERROR_INVALID_PARAMETER;
      // True when only backslashes are left, so that in "A\B\" the part B is already the last one.
      const bool last = path.find_first_not_of(u'\\', at > path.size() ? path.size() : at) ==
                        std::u16string::npos;
      // CurrentControlSet is no stored key: directly below the SYSTEM root the name is replaced by
      // the set in use. Creating it therefore makes or opens the numbered set instead.
      if (system_ && key == system_->root && FoldName(part) == u"CURRENTCONTROLSET")
        part = CurrentControlSet();
      auto child = FindChild(*key, part);
      if (!child) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (!key->hive) return ERROR_ACCESS_DENIED;  // no keys beside the hives
        // A permanent key may not lie below a volatile one.
        if (key->isVolatile && !makeVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
        child = AddChild(key.get(), part);
        child->security = InheritedSecurity(key->security, AccountSid());
        child->isVolatile = makeVolatile;
        child->isLink = last && (options & REG_OPTION_CREATE_LINK);
        key->lastWrite = RegistryTime();
        MarkChanged(key->hive);
        if (created) *created = true;
      } else if (last && create && (options & REG_OPTION_CREATE_LINK)) {
        return ERROR_ALREADY_EXISTS;
      } else if (child->isLink && !(last && (options & REG_OPTION_OPEN_LINK))) {
        // The target replaces the link and the walk goes on from there, so the remaining parts are
        // looked up below the target.
        uint32_t error = FollowLink(*child, &child);
        if (error != ERROR_SUCCESS) return error;
      }
      key = child;
    }
    *out = key;
    return ERROR_SUCCESS;
  }

  // The key a link names ("\Registry\Machine\..." or "\Registry\User\...").
  uint32_t FollowLink(const RegKey& link, std::shared_ptr<RegKey>* out) {
    const RegValue* value = FindValue(link, u"SymbolicLinkValue");
    if (!value || value->type != REG_LINK) return ERROR_FILE_NOT_FOUND;
    // The data length decides where the name ends, two bytes to a unit, and no terminator is
    // expected. An odd last byte is dropped.
    std::u16string target(value->data.size() / 2, u'\0');
    if (!target.empty()) memcpy(&target[0], value->data.data(), target.size() * 2);
    std::shared_ptr<RegKey> base;
    std::u16string rest;
    if (!SplitNativeName(target, &base, &rest)) return ERROR_FILE_NOT_FOUND;
    // Counts links nested within links, since Walk calls this again when a target's path meets
    // another link. A loop thus ends in ERROR_CANT_RESOLVE_FILENAME at the 17th level. The count
    // is lowered on both ways out, because it is a member that lasts across calls.
    if (++linkDepth_ > kLinkDepth) {
      --linkDepth_;
      return ERROR_CANT_RESOLVE_FILENAME;
    }
    uint32_t error = Walk(base, rest, false, out, nullptr);
    --linkDepth_;
    return error;
  }

  // "\Registry\Machine\rest" and "\Registry\User\rest" (without case).
  bool SplitNativeName(const std::u16string& name, std::shared_ptr<RegKey>* base,
                       std::u16string* rest) {
    if (AfterRootName(name, u"\\REGISTRY\\MACHINE", rest)) {
      *base = machine_;
      return true;
    }
    if (AfterRootName(name, u"\\REGISTRY\\USER", rest)) {
      *base = users_;
      return true;
    }
    return false;
  }

  std::u16string CurrentControlSet() {
    // Set 1 is the fallback when Select or a usable Current value is missing. The number is padded
    // to three digits: 1 gives ControlSet001 and 12 gives ControlSet012.
    uint32_t current = 1;
    auto select = FindChild(*system_->root, u"Select");
    if (select) {
      const RegValue* value = FindValue(*select, u"Current");
      if (value && value->type == REG_DWORD && value->data.size() >= 4)
        memcpy(&current, value->data.data(), 4);
    }
    char name[32];
    snprintf(name, sizeof name, "ControlSet%03u", current);
    return Wide(name);
  }

  HKEY NewHandle(std::shared_ptr<RegKey> key, uint32_t granted) {
    HKEY handle = new RegKeyHandle{std::move(key), granted};
    handles_.insert(handle);
    return handle;
  }

  bool Close(HKEY key) {
    // Only a pointer found in the set is freed, so a second close of the same handle fails instead
    // of freeing it twice. The key lives on while its tree or another handle refers to it.
    if (!handles_.erase(key)) return false;
    delete key;
    return true;
  }

  // Matches only the root key of a hive, which is how callers recognize a mount point. The hive
  // that an ordinary key lies in is in its own hive field.
  RegHive* HiveOf(const RegKey& key) {
    for (auto& hive : hives_)
      if (hive->root.get() == &key) return hive.get();
    return nullptr;
  }

  // To be called with the lock held after a key's values, subkeys or security changed; a change
  // that skips it may not reach the file.
  void Changed(RegKey* key) {
    key->lastWrite = RegistryTime();
    if (key->hive) MarkChanged(key->hive);
  }

  void Unmount(RegHive* hive) {
    // The tree leaves its parent before the hive its keys point to is freed. Nothing is written
    // here, so the caller writes first, and the hive pointer is invalid afterwards.
    RegKey* parent = hive->root->parent;
    if (parent) RemoveChild(parent, hive->root);
    for (auto it = hives_.begin(); it != hives_.end(); ++it)
      if (it->get() == hive) {
        hives_.erase(it);
        break;
      }
  }

  std::shared_ptr<RegKey> machine_, users_;

 private:
  // Writes the changed hives once their write falls due; a hive that
  // failed is tried again a delay later.
  void LazyWriter() {
    for (;;) {
      uint32_t due = 0;
      uint64_t stretch = 0;
      {
        std::unique_lock<std::mutex> hold(writerLock_);
        // The condition is tested under writerLock_, where scheduled_ changes, so a wake-up
        // between the test and the wait is not lost.
        writerWake_.wait(hold, [this] { return scheduled_ || stopping_.load(); });
        if (stopping_.load()) return;
        // Noted under the lock, then compared during a wait that holds no lock, so registry calls
        // go on meanwhile.
        due = due_;
        stretch = stretch_.load();
      }
      WaitForTick(due, [&] { return stopping_.load() || stretch_.load() != stretch; });
      // The store's lock is taken first and writerLock_ second, the order MarkChanged uses. The
      // other way round, the two threads could block each other.
      std::lock_guard<std::recursive_mutex> store(lock);
      {
        // Things may have changed between the end of the wait and taking the locks, so the state
        // is checked again. The signed difference copes with the tick count wrapping: due at 0x10
        // and now at 0xFFFFFFF0 gives -32, not yet due.
        std::lock_guard<std::mutex> hold(writerLock_);
        if (stopping_.load()) return;
        // Dropped, or the clock changed under the wait: look again.
        if (stretch_.load() != stretch || static_cast<int32_t>(TickCount() - due) < 0) continue;
        // Cleared before the writes, so that MarkChanged can schedule the retry of a hive that
        // fails below.
        scheduled_ = false;
      }
      for (auto& hive : hives_)
        if (Write(hive.get(), true) != ERROR_SUCCESS) MarkChanged(hive.get());
    }
  }

  // Must not be called with the store's lock held: the writer may be waiting for that lock, and
  // the join would not end.
  void StopWriter() {
    {
      std::lock_guard<std::mutex> hold(writerLock_);
      // Set under the lock, so the writer cannot miss it between testing its condition and going
      // to sleep. WakeTickWaiters then ends a wait for the due tick.
      stopping_.store(true);
      writerWake_.notify_one();
    }
    WakeTickWaiters();
    if (writer_.joinable()) writer_.join();
  }

  // Guards scheduled_, due_ and the changes of stretch_; taken after lock,
  // never before, and never held while waking the tick's waiters.
  std::mutex writerLock_;
  std::condition_variable writerWake_;
  bool scheduled_ = false;
  uint32_t due_ = 0;
  std::atomic<uint64_t> stretch_{0};  // one number per scheduled write
  // Atomic, like stretch_, because the wait for the tick reads both without writerLock_.
  std::atomic<bool> stopping_{false};
  std::thread writer_;

  static constexpr int kLinkDepth = 16;  // links through links, as far as Windows follows
  int linkDepth_ = 0;
  bool ready_ = false;
  std::string root_;
  RegHive* system_ = nullptr;
  std::vector<std::unique_ptr<RegHive>> hives_;
  std::unordered_set<HKEY> handles_;
};

Store& TheStore() {
  // Built on first use and destroyed at the process end, where the destructor writes what is still
  // unsaved.
  static Store store;
  return store;
}

// Declares both store and the guard, so the lock lasts to the end of the enclosing block.
// RegSaveKeyEx uses an inner block to let go of it early.
#define LOCKED_STORE         \
  Store& store = TheStore(); \
  std::lock_guard<std::recursive_mutex> hold(store.lock)

bool IsRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_USERS; }

// The key of a handle whose access holds every right in need.
uint32_t Target(Store& store, HKEY key, uint32_t need, std::shared_ptr<RegKey>* target) {
  uint32_t granted = 0;
  uint32_t error = store.Resolve(key, target, &granted);
  if (error != ERROR_SUCCESS) return error;
  // Every right in need must be there, not just one. A KEY_READ handle (0x20019) asked for
  // KEY_SET_VALUE (0x2) has no bit in common and is refused.
  return (granted & need) == need ? static_cast<uint32_t>(ERROR_SUCCESS)
                                  : static_cast<uint32_t>(ERROR_ACCESS_DENIED);
}

// The rights an open gets: all with the backup or restore option and
// privilege, else what the key's security grants of those asked; the
// take-ownership privilege gives WRITE_OWNER whatever the list says.
uint32_t Grant(const RegKey& key, uint32_t options, uint32_t access, uint32_t* granted) {
  if ((options & REG_OPTION_BACKUP_RESTORE) &&
      (Enabled("SeBackupPrivilege") || Enabled("SeRestorePrivilege"))) {
    *granted = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  // WRITE_OWNER is taken out before the check, which refuses the whole open for one missing right,
  // and added again once the other rights are granted.
  const bool takeOwner = (access & WRITE_OWNER) && Enabled("SeTakeOwnershipPrivilege");
  if (takeOwner) access &= ~WRITE_OWNER;
  uint32_t error = CheckKeyAccess(key.security, TokenSids(), access, granted);
  if (error == ERROR_SUCCESS && takeOwner) *granted |= WRITE_OWNER;
  return error;
}

uint32_t HostFile(const char16_t* file, std::string* host) {
  if (!file || !*file) return ERROR_INVALID_PARAMETER;
  return ToHostPath(Narrow(file), host);
}

uint32_t CopyName(const std::u16string& name, char16_t* out, uint32_t* length) {
  if (!length || !out) return ERROR_INVALID_PARAMETER;
  // length counts characters, with the terminator on the way in and without it on the way out.
  // "Run" needs 4 and reports 3, so after ERROR_MORE_DATA a caller has to allow one more than the
  // number it got.
  if (name.size() + 1 > *length) {
    *length = static_cast<uint32_t>(name.size());
    return ERROR_MORE_DATA;
  }
  memcpy(out, name.c_str(), (name.size() + 1) * 2);
  *length = static_cast<uint32_t>(name.size());
  return ERROR_SUCCESS;
}

uint32_t CopyData(const RegValue& value, uint32_t* type, uint8_t* data, uint32_t* size) {
  if (type) *type = value.type;
  uint32_t needed = static_cast<uint32_t>(value.data.size());
  // Without size only the type can be asked for. With size but no data the call reports the bytes
  // needed and succeeds; a buffer that is too small gets nothing copied.
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data) memcpy(data, value.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// Moves the pending hive replacements into place: the live file goes to
// the backup name, the new file takes its place.
void ApplyPending() {
  // Each line holds three host paths separated by tabs: the live hive, the new file and the backup
  // name, as RegReplaceKey writes them. A line with a field missing is skipped.
  std::string list = MachineRoot() + kPendingFile;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string hive, fresh, backup;
    if (!std::getline(fields, hive, '\t') || !std::getline(fields, fresh, '\t') ||
        !std::getline(fields, backup))
      continue;
    // If the live file cannot be moved to the backup name, the entry is passed over before
    // anything else of it is touched.
    if (rename(hive.c_str(), backup.c_str()) != 0) continue;
    // The key security goes with the restored file (written at its unmount)
    // over the old copy's; without one the hive keeps the live record.
    rename((fresh + ".security").c_str(), (hive + ".security").c_str());
    rename(fresh.c_str(), hive.c_str());
  }
  in.close();
  // The list goes once it has been worked through, so that the next boot does not repeat the
  // renames.
  unlink(list.c_str());
}

}  // namespace

uint32_t RegConnectRegistry(const char16_t* machine, HKEY key, HKEY* result) {
  // Only this machine can be reached: no name, ".", "localhost" or its own name, with or without
  // leading backslashes. The result is the predefined key itself, so no handle is created.
  std::string name = Narrow(Text(machine));
  while (!name.empty() && name[0] == '\\') name.erase(0, 1);
  std::string self;
  GetComputerName(&self);
  if (!name.empty() && name != "." && strcasecmp(name.c_str(), "localhost") != 0 &&
      strcasecmp(name.c_str(), self.c_str()) != 0)
    return ERROR_BAD_NETPATH;
  if (!IsRoot(key)) return ERROR_INVALID_HANDLE;
  *result = key;
  return ERROR_SUCCESS;
}

uint32_t RegOpenKeyEx(HKEY key, const char16_t* subkey, uint32_t options, uint32_t access,
                      HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  LOCKED_STORE;
  std::shared_ptr<RegKey> base, target;
  uint32_t granted = 0;
  // The rights of the handle passed in do not matter here; Grant checks the security of the key
  // that is found.
  uint32_t error = store.Resolve(key, &base, &granted);
  if (error == ERROR_SUCCESS)
    error = store.Walk(base, store.ViewPath(base, Text(subkey), access), false, &target, nullptr,
                       options & REG_OPTION_OPEN_LINK);
  if (error != ERROR_SUCCESS) return error;
  error = Grant(*target, options, access, &granted);
  if (error != ERROR_SUCCESS) return error;
  *result = store.NewHandle(target, granted);
  return ERROR_SUCCESS;
}

uint32_t RegCreateKeyEx(HKEY key, const char16_t* subkey, uint32_t options, uint32_t access,
                        HKEY* result, uint32_t* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  LOCKED_STORE;
  std::shared_ptr<RegKey> base, target;
  uint32_t granted = 0;
  uint32_t error = store.Resolve(key, &base, &granted);
  if (error != ERROR_SUCCESS) return error;
  bool created = false;
  std::shared_ptr<RegKey> existing;
  const std::u16string path = store.ViewPath(base, Text(subkey), access);
  // A first walk without creating tells whether something is missing. Only then must the handle
  // passed in hold KEY_CREATE_SUB_KEY; opening an existing key does not need it. This has to come
  // before the creating walk, which would already have added the keys.
  if (store.Walk(base, path, false, &existing, nullptr, options) != ERROR_SUCCESS &&
      !(granted & KEY_CREATE_SUB_KEY))
    return ERROR_ACCESS_DENIED;
  error = store.Walk(base, path, true, &target, &created, options);
  if (error != ERROR_SUCCESS) return error;
  error = Grant(*target, options, access, &granted);
  if (error != ERROR_SUCCESS) return error;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = store.NewHandle(target, granted);
  return ERROR_SUCCESS;
}

uint32_t RegCloseKey(HKEY key) {
  // The predefined keys are constants in this range and not allocated handles. Closing them
  // succeeds and changes nothing.
  if (reinterpret_cast<uintptr_t>(key) >= 0xFFFFFFFF80000000ull &&
      reinterpret_cast<uintptr_t>(key) <= 0xFFFFFFFF80000005ull)
    return ERROR_SUCCESS;
  LOCKED_STORE;
  return store.Close(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

uint32_t RegEnumKeyEx(HKEY key, uint32_t index, char16_t* name, uint32_t* length,
                      FILETIME* lastWrite) {
  LOCKED_STORE;
  std::shared_ptr<RegKey> target;
  uint32_t error = Target(store, key, KEY_ENUMERATE_SUB_KEYS, &target);
  if (error != ERROR_SUCCESS) return error;
  if (index >= target->children.size()) return ERROR_NO_MORE_ITEMS;
  const RegKey& child = *target->children[index];
  error = CopyName(child.name, name, length);
  if (error == ERROR_SUCCESS && lastWrite) {
    // The 64-bit time is split into the low and high halves of the FILETIME.
    lastWrite->dwLowDateTime = static_cast<uint32_t>(child.lastWrite);
    lastWrite->dwHighDateTime = static_cast<uint32_t>(child.lastWrite >> 32);
  }
  return error;
}

uint32_t RegEnumValue(HKEY key, uint32_t index, char16_t* name, uint32_t* length, uint32_t* type,
                      uint8_t* data, uint32_t* size) {
  LOCKED_STORE;
  std::shared_ptr<RegKey> target;
  uint32_t error = Target(store, key, KEY_QUERY_VALUE, &target);
  if (error != ERROR_SUCCESS) return error;
  if (index >= target->values.size()) return ERROR_NO_MORE_ITEMS;
  const RegValue& value = target->values[index];
  // A successful name copy overwrites length even if the data then does not fit. For "Run" a
  // length of 4 becomes 3, so a caller that retries with a larger data buffer has to set it again.
  error = CopyName(value.name, name, length);
  if (error != ERROR_SUCCESS) return error;
  return CopyData(value, type, data, size);
}

uint32_t RegQueryValueEx(HKEY key, const char16_t* name, uint32_t* type, uint8_t* data,
                         uint32_t* size) {
  LOCKED_STORE;
  std::shared_ptr<RegKey> target;
  uint32_t error = Target(store, key, KEY_QUERY_VALUE, &target);
  if (error != ERROR_SUCCESS) return error;
  const RegValue* value = FindValue(*target, Text(name));
  if (!value) return ERROR_FILE_NOT_FOUND;
  return CopyData(*value, type, data, size);
}

namespace {
// The value name whose writes fail, and with what (tests).
std::u16string g_refusedValue;
uint32_t g_refusedError = ERROR_SUCCESS;
}  // namespace

void RefuseRegistryValueWrites(const char16_t* name, uint32_t error) {
  LOCKED_STORE;
  (void)store;
  g_refusedValue = Text(name);
  // A null name ends the refusing, whatever error is passed with it.
  g_refusedError = name ? error : uint32_t(ERROR_SUCCESS);
}

uint32_t RegSetValueEx(HKEY key, const char16_t* name, uint32_t type, const uint8_t* data,
                       uint32_t size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  LOCKED_STORE;
  // Compared without case, as value names are.
  if (g_refusedError != ERROR_SUCCESS &&
      strcasecmp(Narrow(g_refusedValue).c_str(), Narrow(Text(name)).c_str()) == 0)
    return g_refusedError;
  std::shared_ptr<RegKey> target;
  uint32_t error = Target(store, key, KEY_SET_VALUE, &target);
  if (error != ERROR_SUCCESS) return error;
  // The roots above the hives have no file to keep a value in.
  if (!target->hive) return ERROR_ACCESS_DENIED;
  PutValue(target.get(), Text(name), type,
           std::string(reinterpret_cast<const char*>(data), data ? size : 0));
  store.Changed(target.get());
  return ERROR_SUCCESS;
}

uint32_t RegDeleteValue(HKEY key, const char16_t* name) {
  LOCKED_STORE;
  std::shared_ptr<RegKey> target;
  uint32_t error = Target(store, key, KEY_SET_VALUE, &target);
  if (error != ERROR_SUCCESS) return error;
  if (!RemoveValue(target.get(), Text(name))) return ERROR_FILE_NOT_FOUND;
  store.Changed(target.get());
  return ERROR_SUCCESS;
}

namespace {
// The key of subkey below the handle's key.
uint32_t FindKey(Store& store, HKEY key, const char16_t* subkey, std::shared_ptr<RegKey>* target) {
  std::shared_ptr<RegKey> base;
  uint32_t granted = 0;
  uint32_t error = store.Resolve(key, &base, &granted);
  // No options are passed, so a link at the end of the path leads to its target. To delete the
  // link itself, open it with REG_OPTION_OPEN_LINK and use RegDeleteOpenKey. The 32-bit view is
  // not applied here either.
  return error == ERROR_SUCCESS ? store.Walk(base, Text(subkey), false, target, nullptr) : error;
}

// Removes a key without subkeys; hive roots and keys beside the hives stay.
uint32_t RemoveLeaf(Store& store, const std::shared_ptr<RegKey>& target) {
  if (!target->children.empty() || !target->parent || store.HiveOf(*target) || !target->hive)
    return ERROR_ACCESS_DENIED;
  // The parent is noted before the key leaves it, and it is the parent that is marked changed,
  // since the removed key is no longer part of the hive.
  RegKey* parent = target->parent;
  RemoveChild(parent, target);
  store.Changed(parent);
  return ERROR_SUCCESS;
}
}  // namespace

uint32_t RegDeleteKey(HKEY key, const char16_t* subkey) {
  if (!subkey || !*subkey) return ERROR_INVALID_PARAMETER;
  LOCKED_STORE;
  std::shared_ptr<RegKey> target;
  uint32_t error = FindKey(store, key, subkey, &target);
  if (error != ERROR_SUCCESS) return error;
  uint32_t allowed = 0;
  // DELETE is checked against the key's own security, not the handle's rights, because the handle
  // may stand for a key above it.
  if (CheckKeyAccess(target->security, TokenSids(), DELETE, &allowed) != ERROR_SUCCESS)
    return ERROR_ACCESS_DENIED;
  return RemoveLeaf(store, target);
}

uint32_t RegDeleteOpenKey(HKEY key) {
  LOCKED_STORE;
  std::shared_ptr<RegKey> target;
  uint32_t error = Target(store, key, DELETE, &target);
  if (error != ERROR_SUCCESS) return error;
  return RemoveLeaf(store, target);
}

namespace {
// Checks the key and everything below it before anything is removed, so one protected key deep
// down leaves the whole tree as it was.
bool MayDeleteTree(const RegKey& key, const std::vector<std::string>& sids) {
  uint32_t allowed = 0;
  if (CheckKeyAccess(key.security, sids, DELETE, &allowed) != ERROR_SUCCESS) return false;
  for (const auto& child : key.children)
    if (!MayDeleteTree(*child, sids)) return false;
  return true;
}
}  // namespace

uint32_t RegDeleteTree(HKEY key, const char16_t* subkey) {
  LOCKED_STORE;
  std::shared_ptr<RegKey> target;
  uint32_t error = FindKey(store, key, subkey, &target);
  if (error != ERROR_SUCCESS) return error;
  if (!target->hive) return ERROR_ACCESS_DENIED;
  const std::vector<std::string> sids = TokenSids();
  // With a subkey name the key goes together with its tree; without one it is only emptied, and
  // the handle stays usable.
  const bool whole = subkey && *subkey;
  if (whole && (!target->parent || store.HiveOf(*target))) return ERROR_ACCESS_DENIED;
  for (const auto& child : target->children)
    if (!MayDeleteTree(*child, sids)) return ERROR_ACCESS_DENIED;
  if (whole) {
    uint32_t allowed = 0;
    if (CheckKeyAccess(target->security, sids, DELETE, &allowed) != ERROR_SUCCESS)
      return ERROR_ACCESS_DENIED;
    RegKey* parent = target->parent;
    RemoveChild(parent, target);
    store.Changed(parent);
    return ERROR_SUCCESS;
  }
  while (!target->children.empty()) RemoveChild(target.get(), target->children.back());
  target->values.clear();
  // The index describes values and has to be cleared with it.
  target->valueIndex.clear();
  store.Changed(target.get());
  return ERROR_SUCCESS;
}

uint32_t RegFlushKey(HKEY key) {
  LOCKED_STORE;
  std::shared_ptr<RegKey> target;
  uint32_t granted = 0;
  uint32_t error = store.Resolve(key, &target, &granted);
  if (error != ERROR_SUCCESS) return error;
  // A root above the hives has no file of its own, so flushing it writes all of them.
  return target->hive ? store.Write(target->hive) : store.FlushAll();
}

uint32_t RegLoadKey(HKEY key, const char16_t* subkey, const char16_t* file) {
  if (!IsRoot(key) || !subkey || !*subkey || Text(subkey).find(u'\\') != std::u16string::npos)
    return ERROR_INVALID_PARAMETER;
  if (!Enabled("SeBackupPrivilege") || !Enabled("SeRestorePrivilege"))
    return ERROR_PRIVILEGE_NOT_HELD;
  std::string host;
  uint32_t error = HostFile(file, &host);
  if (error != ERROR_SUCCESS) return error;
  if (access(host.c_str(), F_OK) != 0) return ERROR_FILE_NOT_FOUND;
  LOCKED_STORE;
  std::shared_ptr<RegKey> root;
  uint32_t granted = 0;
  // The error needs no check: only the two fixed roots get this far, and Resolve accepts both.
  store.Resolve(key, &root, &granted);
  if (FindChild(*root, Text(subkey))) return ERROR_ACCESS_DENIED;
  RegKey probe;
  // A trial read into a scratch key refuses a file that is not a hive. Mount would otherwise seed
  // a new hive and write it in that file's place.
  error = ReadHiveFile(host, &probe);
  if (error != ERROR_SUCCESS) return error;
  RegHive* hive = store.Mount(root.get(), Text(subkey), Narrow(Text(file)), true);
  hive->hostPath = host;
  return ERROR_SUCCESS;
}

uint32_t RegUnLoadKey(HKEY key, const char16_t* subkey) {
  if (!IsRoot(key) || !subkey || !*subkey) return ERROR_INVALID_PARAMETER;
  if (!Enabled("SeBackupPrivilege") || !Enabled("SeRestorePrivilege"))
    return ERROR_PRIVILEGE_NOT_HELD;
  LOCKED_STORE;
  std::shared_ptr<RegKey> root;
  uint32_t granted = 0;
  store.Resolve(key, &root, &granted);
  auto child = FindChild(*root, Text(subkey));
  if (!child) return ERROR_FILE_NOT_FOUND;
  RegHive* hive = store.HiveOf(*child);
  // Only hives mounted by RegLoadKey can be unloaded; the machine's own are refused.
  if (!hive || !hive->loaded) return ERROR_INVALID_PARAMETER;
  // Forces a write even without changes, so the file and the security record beside it are up to
  // date when the hive leaves. If the write fails, the hive stays mounted.
  hive->dirty = true;
  uint32_t error = store.Write(hive);
  if (error != ERROR_SUCCESS) return error;
  store.Unmount(hive);
  return ERROR_SUCCESS;
}

uint32_t RegSaveKeyEx(HKEY key, const char16_t* file, const void* securityAttributes,
                      uint32_t flags) {
  (void)securityAttributes;
  (void)flags;  // every format writes the same uncompressed hive
  if (!Enabled("SeBackupPrivilege")) return ERROR_PRIVILEGE_NOT_HELD;
  std::string host;
  uint32_t error = HostFile(file, &host);
  if (error != ERROR_SUCCESS) return error;
  std::string bytes;
  {
    LOCKED_STORE;
    std::shared_ptr<RegKey> target;
    uint32_t granted = 0;
    error = store.Resolve(key, &target, &granted);
    if (error != ERROR_SUCCESS) return error;
    if (access(host.c_str(), F_OK) == 0) return ERROR_ALREADY_EXISTS;
    // The key's hive is written first, and the save fails if that does. The bytes are then built
    // in memory, so the lock is free again before the new file is created.
    if (target->hive) error = store.Write(target->hive);
    if (error == ERROR_SUCCESS) error = HiveBytes(*target, &bytes);
    if (error != ERROR_SUCCESS) return error;
  }
  return CreatePrivateFile(Narrow(Text(file)), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

uint32_t RegSaveKey(HKEY key, const char16_t* file, const void* securityAttributes) {
  return RegSaveKeyEx(key, file, securityAttributes, REG_STANDARD_FORMAT);
}

uint32_t RegRestoreKey(HKEY key, const char16_t* file, uint32_t flags) {
  (void)flags;
  if (!Enabled("SeRestorePrivilege")) return ERROR_PRIVILEGE_NOT_HELD;
  std::string host;
  uint32_t error = HostFile(file, &host);
  if (error != ERROR_SUCCESS) return error;
  LOCKED_STORE;
  std::shared_ptr<RegKey> target;
  uint32_t granted = 0;
  error = store.Resolve(key, &target, &granted);
  if (error != ERROR_SUCCESS) return error;
  if (!target->hive) return ERROR_ACCESS_DENIED;
  RegKey restored;
  // Keys in the file without a security record inherit from this. The target keeps its own
  // security; only its subkeys and values are replaced.
  restored.security = target->security;
  error = ReadHiveFile(host, &restored);
  if (error != ERROR_SUCCESS) return error;
  // The old content stays until the hive's file holds the new one.
  RegKey old;
  std::swap(old.children, target->children);
  std::swap(old.values, target->values);
  std::swap(old.valueIndex, target->valueIndex);
  const uint64_t oldLastWrite = target->lastWrite;
  target->children = std::move(restored.children);
  target->values = std::move(restored.values);
  target->valueIndex = std::move(restored.valueIndex);
  // The new subkeys still point to the scratch key as their parent, which ends with this function.
  for (auto& child : target->children) child->parent = target.get();
  AssignHive(target.get(), target->hive);
  store.Changed(target.get());
  error = store.Write(target->hive);
  if (error != ERROR_SUCCESS) {
    // Puts the old tree back in memory. The hive stays dirty after the failed write, so a later
    // one writes the old content again.
    std::swap(old.children, target->children);
    std::swap(old.values, target->values);
    std::swap(old.valueIndex, target->valueIndex);
    target->lastWrite = oldLastWrite;
    return error;
  }
  // Only after the write has succeeded, so that a failed restore leaves handles to the old keys
  // working.
  for (auto& child : old.children) MarkDeleted(child.get());
  return ERROR_SUCCESS;
}

uint32_t RegReplaceKey(HKEY key, const char16_t* subkey, const char16_t* newFile,
                       const char16_t* oldFile) {
  if (!Enabled("SeBackupPrivilege") || !Enabled("SeRestorePrivilege"))
    return ERROR_PRIVILEGE_NOT_HELD;
  std::string freshHost, backupHost;
  uint32_t error = HostFile(newFile, &freshHost);
  if (error == ERROR_SUCCESS) error = HostFile(oldFile, &backupHost);
  if (error != ERROR_SUCCESS) return error;
  if (access(freshHost.c_str(), F_OK) != 0) return ERROR_FILE_NOT_FOUND;
  if (access(backupHost.c_str(), F_OK) == 0) return ERROR_ALREADY_EXISTS;
  // Read once only to refuse a file that is not a hive now; at boot the renames take place without
  // looking inside.
  RegKey probe;
  error = ReadHiveFile(freshHost, &probe);
  if (error != ERROR_SUCCESS) return error;
  LOCKED_STORE;
  std::shared_ptr<RegKey> base, target;
  uint32_t granted = 0;
  error = store.Resolve(key, &base, &granted);
  if (error == ERROR_SUCCESS) error = store.Walk(base, Text(subkey), false, &target, nullptr);
  if (error != ERROR_SUCCESS) return error;
  // Only the root of a hive with a file can be replaced, since whole files change places. The tree
  // in memory stays in use until the boot.
  RegHive* hive = store.HiveOf(*target);
  if (!hive || hive->hostPath.empty()) return ERROR_INVALID_PARAMETER;
  // The file kept under the backup name holds every change made so far.
  error = store.Write(hive);
  if (error != ERROR_SUCCESS) return error;
  // On the disk before the call returns: the next boot carries it out.
  const std::string line = hive->hostPath + '\t' + freshHost + '\t' + backupHost + '\n';
  // Appending keeps replacements listed by earlier calls.
  int fd =
      open((MachineRoot() + kPendingFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return kRegistryIoFailed;
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // The sync and the close both come before ok in their tests, so they run even after a failed
  // write, and a failure at any step is returned.
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok ? ERROR_SUCCESS : kRegistryIoFailed;
}

uint32_t RegGetKeySecurity(HKEY key, uint32_t information, void* descriptor, uint32_t* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  LOCKED_STORE;
  std::shared_ptr<RegKey> target;
  uint32_t error = Target(store, key, READ_CONTROL, &target);
  if (error != ERROR_SUCCESS) return error;
  std::string bytes = EncodeSecurity(target->security, information);
  // A null descriptor is the way to ask for the size: it returns ERROR_INSUFFICIENT_BUFFER with
  // size set.
  if (!descriptor || *size < bytes.size()) {
    *size = static_cast<uint32_t>(bytes.size());
    return ERROR_INSUFFICIENT_BUFFER;
  }
  memcpy(descriptor, bytes.data(), bytes.size());
  *size = static_cast<uint32_t>(bytes.size());
  return ERROR_SUCCESS;
}

uint32_t RegSetKeySecurity(HKEY key, uint32_t information, const void* descriptor) {
  LOCKED_STORE;
  std::shared_ptr<RegKey> target;
  uint32_t granted = 0;
  uint32_t error = store.Resolve(key, &target, &granted);
  if (error != ERROR_SUCCESS) return error;
  if (((information & DACL_SECURITY_INFORMATION) && !(granted & WRITE_DAC)) ||
      ((information & OWNER_SECURITY_INFORMATION) && !(granted & WRITE_OWNER)))
    return ERROR_ACCESS_DENIED;
  // Decoded into a copy, because DecodeSecurity may change parts before it finds an error. The key
  // takes over only parts that are both selected and carried.
  KeySecurity security = target->security;
  bool hasOwner = false, hasDacl = false;
  // A descriptor's length is not passed: it is read up to its parts' ends.
  if (!DecodeSecurity(descriptor, 0xFFFF, &security, &hasOwner, &hasDacl))
    return ERROR_INVALID_SECURITY_DESCR;
  if ((information & OWNER_SECURITY_INFORMATION) && hasOwner)
    target->security.owner = security.owner;
  if ((information & DACL_SECURITY_INFORMATION) && hasDacl) {
    target->security.daclPresent = security.daclPresent;
    target->security.dacl = security.dacl;
  }
  store.Changed(target.get());
  return ERROR_SUCCESS;
}

uint32_t SetRegistryKeySecurity(const char16_t* name, uint32_t information, const void* owner,
                                const void* dacl) {
  static const struct {
    const char16_t* prefix;
    HKEY root;
  } kRoots[] = {{u"MACHINE", HKEY_LOCAL_MACHINE},
                {u"USERS", HKEY_USERS},
                {u"CLASSES_ROOT", HKEY_CLASSES_ROOT},
                {u"CURRENT_USER", HKEY_CURRENT_USER},
                {u"CURRENT_CONFIG", HKEY_CURRENT_CONFIG}};
  HKEY root = nullptr;
  std::u16string rest;
  for (const auto& entry : kRoots)
    if (AfterRootName(Text(name), entry.prefix, &rest)) {
      root = entry.root;
      break;
    }
  if (!root) return ERROR_INVALID_PARAMETER;
  KeySecurity security;
  if (information & OWNER_SECURITY_INFORMATION) {
    uint32_t used = 0;
    // The owner comes without a length, so the largest SID that SidToString accepts is given: 8 +
    // 4 * 15 = 68 bytes. It reads only as many numbers as the SID's count says.
    if (!owner || !SidToString(owner, 68, &security.owner, &used)) return ERROR_INVALID_SID;
  }
  if (information & DACL_SECURITY_INFORMATION) {
    const uint8_t* list = static_cast<const uint8_t*>(dacl);
    if (!list) {
      security.daclPresent = false;
    } else if (!DecodeAcl(list, uint32_t(list[2]) | uint32_t(list[3]) << 8, &security.dacl)) {
      return ERROR_INVALID_PARAMETER;
    }
  }
  // Asks for just the rights that RegSetKeySecurity will require of the handle.
  uint32_t access = 0;
  if (information & OWNER_SECURITY_INFORMATION) access |= WRITE_OWNER;
  if (information & DACL_SECURITY_INFORMATION) access |= WRITE_DAC;
  HKEY opened = nullptr;
  uint32_t error = RegOpenKeyEx(root, rest.c_str(), 0, access, &opened);
  if (error != ERROR_SUCCESS) return error;
  // Passed on in binary form to use the same path as other callers. A null list survives this: the
  // bit is set with offset 0, which is decoded as daclPresent false.
  const std::string descriptor = EncodeSecurity(security, information);
  error = RegSetKeySecurity(opened, information, descriptor.data());
  RegCloseKey(opened);
  return error;
}

uint32_t FlushRegistry() {
  LOCKED_STORE;
  return store.FlushAll();
}

void SetRegistryWriteFailureReport(RegistryWriteFailureReport report) {
  g_writeFailureReport.store(report);
}

void RegistryBoot() {
  {
    LOCKED_STORE;
    // Writes and drops the trees before the replacements are applied. The next call that names a
    // key then mounts the files afresh.
    store.Drop();
  }
  ApplyPending();
}

}  // namespace platform
