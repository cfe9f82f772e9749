// ktspeer: the test peer's command-line tool. It starts the library as a
// standalone process (no listening socket), so it runs beside an agent on
// the same host; -section.key=value arguments override the configuration
// wherever they stand.
//
//   ktspeer ping HOST[:PORT]            handshake, a ping and a clean close
//   ktspeer node HOST[:PORT]            the agent's node name and object id
//   ktspeer sessions HOST[:PORT]        the agent's sessions, one a line: peer
//                                       host, address, side, both session
//                                       ids (zero but on this connection's),
//                                       repairs, connections in and out
//   ktspeer trace HOST[:PORT] [LEVELS]  the agent's trace levels (set first)
//   ktspeer bench HOST[:PORT]           the throughput of the connection
//   ktspeer command HOST[:PORT] SERVICE ID ...
//                                       each command ID (decimal or 0x hex)
//                                       with an empty body to service
//                                       SERVICE, one status line each, then
//                                       a ping, on one connection
//   ktspeer exec HOST[:PORT] [--wait MS] [--detach] [--index N] CMDLINE
//                                       a shell command on the agent for
//                                       the logged-in user: its status and
//                                       exit code (0 without --wait)
//   ktspeer wmi HOST[:PORT] XMLFILE     the first sample of a WMI monitor
//   ktspeer eventlog export|release HOST[:PORT]
//                                       the agent's system logs exported
//                                       into its temp folder until a line
//                                       on standard input / released
//   ktspeer get HOST[:PORT] INDEX:PATH [FILE]
//                                       a file of the agent, written to FILE
//                                       or printed; INDEX is a path-map name
//                                       (config, log, temp ...) or a number
//   ktspeer catalog login HOST[:PORT] [USER]
//                                       a catalog login as USER (default:
//                                       the default user) with the
//                                       configured default password
//   ktspeer catalog ls [-R] [-l] HOST[:PORT] [PATH]
//                                       the children of the root or of the
//                                       object the "/"-separated names reach
//                                       (the first may be a path macro),
//                                       loaded first when the load is due;
//                                       -R: the whole subtree, each container
//                                       before its children; -l: each line
//                                       begins with the object's flags and
//                                       object id
//   ktspeer catalog get HOST[:PORT] PATH PROPERTY [@FILE]
//   ktspeer catalog put HOST[:PORT] PATH PROPERTY VALUE|@FILE
//                                       a property value (printed, or to or
//                                       from FILE)
//   ktspeer catalog hive get|put HOST[:PORT] PATH N FILE
//                                       hive N of the object to or from FILE
//   ktspeer catalog add HOST[:PORT] PATH CLASS
//                                       adds the object PATH names (its last
//                                       name) of class CLASS
//   ktspeer catalog cp HOST[:PORT] PATH NEWPARENT
//                                       copies the object PATH and what
//                                       lies below it under NEWPARENT;
//                                       prints the copy's id and name
//   ktspeer catalog mv HOST[:PORT] PATH NEWPARENT [--unique]
//                                       moves the object PATH below the
//                                       object NEWPARENT names; --unique:
//                                       a name taken there is numbered
//   ktspeer catalog rename HOST[:PORT] PATH NAME [--link-itself]
//                                       renames the object (a link's
//                                       target, or with --link-itself the
//                                       link)
//   ktspeer catalog rm HOST[:PORT] PATH deletes the object and its subtree
//   ktspeer catalog load HOST[:PORT] PATH [--force]
//                                       loads the object from its scan
//                                       (--force: even when its last load
//                                       is recent)
//   ktspeer catalog rmprop HOST[:PORT] PATH FIRST [LAST]
//                                       deletes the object's properties
//                                       with ids from FIRST to LAST
//                                       (default: FIRST)
//   ktspeer catalog select HOST[:PORT] PATH|-PATH ...
//                                       selects each PATH (deselects each
//                                       -PATH) in a view that shows
//                                       selections, then prints the marks
//                                       along the first path and of its
//                                       children, and the selection list
//   ktspeer job HOST[:PORT] backup|restore PATH ...
//                                       builds a job, selects each display
//                                       PATH and writes the selections, then
//                                       prints the job object id and each
//                                       selection point (class, flags,
//                                       selected, path)
//   ktspeer task HOST[:PORT] [--restore]
//                                       a job's task through its backup
//                                       (restore) phases
//   ktspeer scan HOST[:PORT] PATH       the entries below the host's PATH,
//                                       each with its size and information
//                                       word
//   ktspeer vam HOST[:PORT] PATH [--restore | --skip]
//                                       the data commands of the object at
//                                       the host's PATH in a job's task:
//                                       open, pieces (each header printed,
//                                       content hashes answered "send", or
//                                       "skip" with --skip), commit and
//                                       close (restore: open, the finalize
//                                       piece and close)
//   ktspeer backup HOST[:PORT] PATH [--store DIR] [--raw DIR]
//                  [--write-files DIR [--write-mode M]]
//                  [--incremental | --differential | --copy] [--xml DIR]
//                                       a backup of the drive or folder
//                                       PATH (C: or C:\data), or of an
//                                       object's scan path (System
//                                       State/Registry: the containers on
//                                       it first, a container with all
//                                       below it), into the
//                                       store DIR (default ktspeer-store):
//                                       every file, its streams' end hashes
//                                       checked, the piece counts and the
//                                       statistics printed; --raw DIR: the
//                                       GET_PIECES replies' pieces of the
//                                       object appended to one file in DIR;
//                                       for tests, -peer.failReturnAfterEnd=
//                                       STATUS fails the returns made after
//                                       the agent ended the pieces;
//                                       --write-files DIR: every data
//                                       piece also written to DIR/<its hash
//                                       text> in write mode M (0-3);
//                                       --incremental: an incremental job
//                                       given the last run's object XML;
//                                       --differential: the same as a
//                                       differential job; --xml DIR: each
//                                       object's XML to DIR/KEY.xml; a
//                                       storage group (its first name
//                                       listed with class 1601) travels
//                                       as an object stream into
//                                       DIR/ods/ (--copy: a copy backup)
//   ktspeer restore HOST[:PORT] PATH [--to TARGET] [--store DIR]
//                   [--authoritative]   restores the stored backup of the
//                                       drive or folder PATH (C:, C:\data),
//                                       or of an object's scan path's
//                                       objects (containers first, no --to)
//                                       from the store in DIR, in place or
//                                       renamed to TARGET, and prints the
//                                       agent's file errors, warnings,
//                                       statistics and close flags;
//                                       several PATHs: one job and task
//                                       restores them all, in order
//                                       --authoritative (objects only)
//                                       asks for an authoritative restore;
//                                       --option TYPE:NAME=VALUE (repeatable)
//                                       sets an object option of every object
//                                       opened, --no-finalize leaves databases
//                                       unfinalized; a storage group goes
//                                       back as an object stream from
//                                       DIR/ods/ (--no-finalize: left
//                                       unfinished)
//   ktspeer stream HOST[:PORT] PATH --save FILE | --send FILE
//                                       the catalog object PATH's data
//                                       through an object stream: saved to
//                                       FILE with a line per buffer and each
//                                       physical stream's bytes and MD5, or
//                                       FILE sent to it in a restore
//   The catalog, job, task, vam, backup, restore and stream commands log in
//   as the default user.
#include <openssl/crypto.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dtb/client/object_calls.h"
#include "dtb/client/object_id.h"
#include "dtb/client/property_calls.h"
#include "dtb/client/view.h"
#include "peer/peer_backup.h"
#include "peer/peer_catalog.h"
#include "peer/peer_client.h"
#include "peer/peer_job.h"
#include "peer/peer_relay.h"
#include "peer/peer_remote.h"
#include "peer/peer_restore.h"
#include "peer/peer_scan.h"
#include "peer/peer_stream.h"
#include "peer/peer_task.h"
#include "peer/peer_vam.h"
#include "sup++/util/util_guid.h"
#include "sup/config/default_password.h"
#include "sup/config/path_map.h"
#include "sup/core/memory.h"
#include "sup/core/startup.h"
#include "sup/net/address_text.h"
#include "sup/net/session.h"
#include "sup/net/session_calls.h"
#include "sup/service/support_commands.h"
#include "sup/trace/error_message.h"
#include "sup/trace/message_catalogue.h"
#include "sup/trace/message_text.h"

namespace {

constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONNECTION_MANAGER |
                            SVC_INIT_STANDALONE | SVC_INIT_CONSOLE_HANDLED;
// Child iteration and load options: load when due, load anyway.
constexpr uint32_t kLoadFirst = 0x100;
constexpr uint32_t kLoadForced = 0x2;

int Usage() {
  fprintf(stderr,
          "usage: ktspeer ping|node|bench|sessions HOST[:PORT] [-section.key=value ...]\n"
          "       ktspeer trace HOST[:PORT] [LEVELS] [-section.key=value ...]\n"
          "       ktspeer command HOST[:PORT] SERVICE ID ... [-section.key=value ...]\n"
          "       ktspeer get HOST[:PORT] INDEX:PATH [FILE] [-section.key=value ...]\n"
          "       ktspeer catalog login HOST[:PORT] [USER] [-section.key=value ...]\n"
          "       ktspeer catalog ls [-R] [-l] HOST[:PORT] [PATH] [-section.key=value ...]\n"
          "       ktspeer catalog get HOST[:PORT] PATH PROPERTY [@FILE] [...]\n"
          "       ktspeer catalog put HOST[:PORT] PATH PROPERTY VALUE|@FILE [...]\n"
          "       ktspeer catalog hive get|put HOST[:PORT] PATH N FILE [...]\n"
          "       ktspeer catalog add HOST[:PORT] PATH CLASS [...]\n"
          "       ktspeer catalog cp HOST[:PORT] PATH NEWPARENT [...]\n"
          "       ktspeer catalog mv HOST[:PORT] PATH NEWPARENT [--unique] [...]\n"
          "       ktspeer catalog rename HOST[:PORT] PATH NAME [--link-itself] [...]\n"
          "       ktspeer catalog rm HOST[:PORT] PATH [...]\n"
          "       ktspeer catalog load HOST[:PORT] PATH [--force] [...]\n"
          "       ktspeer catalog rmprop HOST[:PORT] PATH FIRST [LAST] [...]\n"
          "       ktspeer catalog select HOST[:PORT] PATH|-PATH ... [...]\n"
          "       ktspeer job HOST[:PORT] backup|restore PATH ... [...]\n"
          "       ktspeer task HOST[:PORT] [--restore] [...]\n"
          "       ktspeer scan HOST[:PORT] PATH [...]\n"
          "       ktspeer vam HOST[:PORT] PATH [--restore | --skip] [...]\n"
          "       ktspeer backup HOST[:PORT] PATH [--store DIR] [--raw DIR]\n"
          "                      [--write-files DIR [--write-mode 0-3]]\n"
          "                      [--incremental | --differential | --copy] [--xml DIR] [...]\n"
          "       ktspeer restore HOST[:PORT] PATH [--to TARGET] [--store DIR] [--authoritative] "
          "[--option TYPE:NAME=VALUE ...] [--no-finalize] [...]\n"
          "       ktspeer stream HOST[:PORT] PATH --save FILE | --send FILE [...]\n"
          "       ktspeer relay [--cut-every N] LISTENPORT HOST:PORT\n");
  fputs(peer::PeerRemoteUsage(), stderr);
  return 2;
}

// A failed step: its status and text; the exit code 1.
int Failed(const char* what, const std::string& target, uint32_t status) {
  printf("ktspeer: %s %s failed: status %u (%s)\n", what, target.c_str(), status,
         SvcGetErrorMessage(status));
  return 1;
}

int Node(uint64_t conn, const std::string& target) {
  std::string name;
  _tagGuid id = {};
  const uint32_t status = PeerNode(conn, &name, &id);
  if (name.empty() && status != 0) return Failed("node identity of", target, status);
  printf("ktspeer: node name of %s: %s\n", target.c_str(), name.c_str());
  if (status != 0) {
    printf("ktspeer: object id: none (status %u: %s)\n", status, SvcGetErrorMessage(status));
  } else {
    printf("ktspeer: object id: %s\n", TQ::YUtil::GuidToString(id).c_str());
  }
  return 0;
}

// One line per session of the agent; only the one of this connection
// shows its ids.
int Sessions(uint64_t conn, const std::string& target) {
  uint32_t count = 0;
  _tagSVC_SYS_SESSION_INFO* records = nullptr;
  const uint32_t status = SvcGetRemoteSessionInfo(conn, &count, &records);
  if (status != 0) return Failed("sessions of", target, status);
  printf("ktspeer: %u sessions on %s\n", count, target.c_str());
  for (uint32_t i = 0; i < count; ++i) {
    const _tagSVC_SYS_SESSION_INFO& r = records[i];
    char address[64] = {};
    SvcGetStringFromAddress(&r.address, sizeof(address), address);
    printf("%s %s %s local %s peer %s repairs %u in %u out %u\n", r.peerHostName, address,
           r.type == SES_TYPE_CLIENT ? "client" : "server",
           TQ::YUtil::GuidToString(r.sessionId).c_str(),
           TQ::YUtil::GuidToString(r.peerSessionId).c_str(), r.repairCount, r.incomingCount,
           r.outgoingCount);
  }
  if (records) SvcReleaseMemory(records);
  return 0;
}

int Trace(uint64_t conn, const std::string& target, const std::string* levels) {
  std::string enabled;
  const uint32_t status = PeerTrace(conn, levels, &enabled);
  if (status != 0) return Failed("trace levels of", target, status);
  printf("ktspeer: trace levels of %s: %s\n", target.c_str(), enabled.c_str());
  return 0;
}

int Bench(uint64_t conn, const std::string& target) {
  constexpr uint32_t kSize = 1024 * 1024, kSeconds = 2;
  double kibPerSecond = 0;
  const uint32_t status = PeerBench(conn, kSize, kSeconds, &kibPerSecond);
  if (status != 0) return Failed("throughput test with", target, status);
  printf("ktspeer: throughput from %s: %.1f MiB/s (%u-byte replies for %u s)\n", target.c_str(),
         kibPerSecond / 1024.0, kSize, kSeconds);
  return 0;
}

// A path-map index by number or by name: "log" is PATHLOG.
bool PathIndex(const std::string& text, uint32_t* index) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    *index = static_cast<uint32_t>(std::stoul(text.substr(0, 9)));
    return true;
  }
  std::string macro = "PATH";
  for (char c : text) macro += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (uint32_t i = 1; i < 64; ++i) {
    const char* name = PrvGetPathMapMacroName(i);
    if (name && macro == name) {
      *index = i;
      return true;
    }
  }
  return false;
}

int Get(uint64_t conn, const std::string& target, const std::string& source,
        const std::string* file) {
  const size_t colon = source.find(':');
  uint32_t index = 0;
  if (colon == std::string::npos || !PathIndex(source.substr(0, colon), &index)) {
    printf("ktspeer: %s is not INDEX:PATH with a path-map name or number\n", source.c_str());
    return 2;
  }
  std::string content;
  const uint32_t status = PeerGet(conn, index, source.c_str() + colon + 1, &content);
  if (status != 0) return Failed(("get of " + source + " from").c_str(), target, status);
  if (!file) {
    fwrite(content.data(), 1, content.size(), stdout);
    return 0;
  }
  FILE* out = fopen(file->c_str(), "wb");
  const bool written = out && fwrite(content.data(), 1, content.size(), out) == content.size();
  if (out && fclose(out) != 0) return Failed("writing", *file, 19);
  if (!written) return Failed("writing", *file, 19);
  printf("ktspeer: got %s from %s: %zu bytes into %s\n", source.c_str(), target.c_str(),
         content.size(), file->c_str());
  return 0;
}

int Ping(uint64_t conn, const std::string& target) {
  double roundTripMs = 0;
  const uint32_t status = PeerPing(conn, &roundTripMs);
  if (status != 0) return Failed("ping to", target, status);
  printf("ktspeer: ping reply from %s: round trip %.3f ms\n", target.c_str(), roundTripMs);
  return 0;
}

// A decimal or 0x-hexadecimal 32-bit number.
bool ParseNumber(const std::string& text, uint32_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long long number = strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || number > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// command HOST SERVICE ID ...: the statuses, then the ping on the same
// connection.
int Command(uint64_t conn, const std::string& target, const std::vector<std::string>& words) {
  // main checked the numbers.
  uint32_t service = 0;
  std::vector<uint32_t> ids(words.size() - 3);
  ParseNumber(words[2], &service);
  for (size_t i = 3; i < words.size(); ++i) ParseNumber(words[i], &ids[i - 3]);
  for (uint32_t id : ids) {
    const uint32_t status = PeerCommand(conn, service, id);
    printf("ktspeer: command %u to service 0x%08x: status %u (%s)\n", id, service, status,
           SvcGetErrorMessage(status));
  }
  return Ping(conn, target);
}

std::string DefaultUser() {
  const char* fallback = SvcGetMessagePtr(0x280057);
  return fallback ? fallback : "";
}

int CatalogLogin(const std::string& target, const std::string* userName) {
  const std::string user = userName ? *userName : DefaultUser();
  char password[64];
  uint32_t status = SvcGetDefaultPassword(sizeof(password), password);
  _tagGuid id = {};
  if (status == 0) status = PeerCatalogLogin(target.c_str(), user.c_str(), password, &id);
  OPENSSL_cleanse(password, sizeof(password));
  if (status != 0) return Failed(("catalog login as " + user + " to").c_str(), target, status);
  printf("ktspeer: logged in to %s as %s: user object id %s\n", target.c_str(), user.c_str(),
         TQ::YUtil::GuidToString(id).c_str());
  return 0;
}

bool ReadWhole(const std::string& file, std::string* content) {
  FILE* in = fopen(file.c_str(), "rb");
  if (!in) return false;
  content->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) content->append(buffer, n);
  const bool ok = !ferror(in);
  fclose(in);
  return ok;
}

bool WriteWhole(const std::string& file, const std::string& content) {
  FILE* out = fopen(file.c_str(), "wb");
  if (!out) return false;
  const bool written = fwrite(content.data(), 1, content.size(), out) == content.size();
  return fclose(out) == 0 && written;
}

// A number in decimal or with 0x; false for anything else.
bool Number(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || parsed > 0xFFFFFFFFull || text[0] == '-') return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// Takes ls's option word from its place after "ls"; false when absent.
bool TakeLsOption(std::vector<std::string>* words, const char* option) {
  for (size_t i = 2; i < words->size() && i < 4 && (*words)[i][0] == '-'; ++i)
    if ((*words)[i] == option) {
      words->erase(words->begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  return false;
}

// catalog ls|get|put|hive: words from "catalog" on.
int CatalogBrowse(std::vector<std::string> words) {
  const bool recursive = words[1] == "ls" && TakeLsOption(&words, "-R");
  const bool longForm = words[1] == "ls" && TakeLsOption(&words, "-l");
  const bool hive = words[1] == "hive";
  const std::string& action = hive ? words[2] : words[1];
  const std::string& target = hive ? words[3] : words[2];
  const std::string path = words.size() > (hive ? 4u : 3u) ? words[hive ? 4 : 3] : "";
  uint32_t number = 0;
  if (hive && !Number(words[5], &number)) {
    printf("ktspeer: %s is not a hive number\n", words[5].c_str());
    return 2;
  }
  if (!hive && action != "ls" && !Number(words[4], &number)) {
    printf("ktspeer: %s is not a property id\n", words[4].c_str());
    return 2;
  }
  std::string content;
  std::string fileName;
  if (hive) fileName = words[6];
  if (!hive && words.size() > 5) {
    if (words[5][0] == '@')
      fileName = words[5].substr(1);
    else if (action == "put")
      content = words[5];
  }
  if (action == "put" && !fileName.empty() && !ReadWhole(fileName, &content))
    return Failed("reading", fileName, 18);

  const std::string user = DefaultUser();
  char password[64];
  uint32_t status = SvcGetDefaultPassword(sizeof(password), password);
  PeerCatalog catalog;
  if (status == 0) status = PeerCatalogOpen(target.c_str(), user.c_str(), password, &catalog);
  OPENSSL_cleanse(password, sizeof(password));
  if (status != 0) return Failed(("catalog login as " + user + " to").c_str(), target, status);
  _tagGuid id = {};
  status = PeerCatalogResolve(catalog, path, &id);
  int code = 0;
  if (status != 0) {
    code = Failed(("finding " + (path.empty() ? std::string("the root") : path) + " on").c_str(),
                  target, status);
  } else if (action == "ls") {
    std::vector<PeerChild> children;
    status = recursive ? PeerCatalogWalk(catalog, id, &children)
                       : PeerCatalogChildren(catalog, id, &children, kLoadFirst);
    if (status != 0) code = Failed(("listing " + path + " on").c_str(), target, status);
    for (const PeerChild& child : children) {
      if (longForm) printf("%08x %s ", child.flags, TQ::YUtil::GuidToString(child.id).c_str());
      printf("%u %s\n", child.classId, child.name.c_str());
    }
  } else if (hive) {
    status = action == "put" ? PeerCatalogPutHive(catalog, id, number, content)
                             : PeerCatalogGetHive(catalog, id, number, &content);
    if (status != 0)
      code = Failed(("hive " + words[5] + " of " + path + " on").c_str(), target, status);
    else if (action == "get" && !WriteWhole(fileName, content))
      code = Failed("writing", fileName, 19);
    if (code == 0)
      printf("ktspeer: hive %u of %s: %zu bytes\n", number, path.c_str(), content.size());
  } else {
    status = action == "put" ? PeerCatalogPutProperty(catalog, id, number, content)
                             : PeerCatalogGetProperty(catalog, id, number, &content);
    if (status != 0) {
      code = Failed(("property " + words[4] + " of " + path + " on").c_str(), target, status);
    } else if (action == "get" && fileName.empty()) {
      fwrite(content.data(), 1, content.size(), stdout);
    } else if (action == "get" && !WriteWhole(fileName, content)) {
      code = Failed("writing", fileName, 19);
    } else {
      printf("ktspeer: property %s of %s: %zu bytes\n", words[4].c_str(), path.c_str(),
             content.size());
    }
  }
  PeerCatalogClose(&catalog);
  return code;
}

// The catalog as the default user, in a view of the type.
uint32_t OpenCatalog(const std::string& target, uint32_t viewType, PeerCatalog* catalog) {
  const std::string user = DefaultUser();
  char password[64];
  uint32_t status = SvcGetDefaultPassword(sizeof(password), password);
  if (status == 0)
    status = PeerCatalogOpenView(target.c_str(), user.c_str(), password, viewType, catalog);
  OPENSSL_cleanse(password, sizeof(password));
  return status;
}

// catalog add HOST PATH CLASS
int CatalogAdd(const std::vector<std::string>& words) {
  const std::string& target = words[2];
  const std::string& path = words[3];
  uint32_t classId = 0;
  if (!Number(words[4], &classId) || classId == 0) {
    printf("ktspeer: %s is not a class id\n", words[4].c_str());
    return 2;
  }
  PeerCatalog catalog;
  uint32_t status = OpenCatalog(target, DTB_VIEW_CATALOG, &catalog);
  if (status != 0) return Failed("catalog login to", target, status);
  _tagGuid id = {};
  status = PeerCatalogAdd(catalog, path, classId, &id);
  int code = 0;
  if (status != 0)
    code = Failed(("adding " + path + " on").c_str(), target, status);
  else
    printf("ktspeer: added %s (class %u): object id %s\n", path.c_str(), classId,
           TQ::YUtil::GuidToString(id).c_str());
  PeerCatalogClose(&catalog);
  return code;
}

// Takes the flag word from the end of words; false when absent.
bool TakeFlag(std::vector<std::string>* words, const char* flag) {
  if (words->empty() || words->back() != flag) return false;
  words->pop_back();
  return true;
}

// catalog cp|mv|rename|rm|rmprop HOST PATH ...
int CatalogChange(std::vector<std::string> words) {
  const bool unique = words[1] == "mv" && TakeFlag(&words, "--unique");
  const bool linkItself = words[1] == "rename" && TakeFlag(&words, "--link-itself");
  const std::string& action = words[1];
  const std::string& target = words[2];
  const std::string& path = words[3];
  uint32_t first = 0, last = 0;
  if (action == "rmprop") {
    if (!Number(words[4], &first) || (words.size() > 5 && !Number(words[5], &last))) {
      printf("ktspeer: %s is not a property id range\n", words[4].c_str());
      return 2;
    }
    if (words.size() == 5) last = first;
  }
  PeerCatalog catalog;
  uint32_t status = OpenCatalog(target, DTB_VIEW_CATALOG, &catalog);
  if (status != 0) return Failed("catalog login to", target, status);
  _tagGuid id = {}, parent = {};
  status = PeerCatalogResolve(catalog, path, &id);
  std::string what = "finding " + path + " on";
  if (status == 0 && action == "cp") {
    status = PeerCatalogResolve(catalog, words[4], &parent);
    what = status ? "finding " + words[4] + " on" : "copying " + path + " on";
    _tagGuid copy = {};
    PeerChild made;
    if (status == 0) status = EntCopyObject(catalog.view, &parent, &id, 0, &copy);
    // A class that is not copied gives no copy and no failure.
    if (status == 0 && EntCheckObjectId(&copy) != 0) {
      printf("ktspeer: %s is not copied\n", path.c_str());
    } else if (status == 0 && (status = PeerCatalogObject(catalog, copy, &made)) == 0) {
      printf("ktspeer: copied %s: object id %s name %s\n", path.c_str(),
             TQ::YUtil::GuidToString(copy).c_str(), made.name.c_str());
    }
    PeerCatalogClose(&catalog);
    return status ? Failed(what.c_str(), target, status) : 0;
  } else if (status == 0 && action == "mv") {
    status = PeerCatalogResolve(catalog, words[4], &parent);
    what = status ? "finding " + words[4] + " on" : "moving " + path + " on";
    if (status == 0) status = EntMoveObject(catalog.view, &parent, &id, unique ? 0x100 : 0);
  } else if (status == 0 && action == "rename") {
    what = "renaming " + path + " on";
    status = EntRenameObject(catalog.view, &id, linkItself ? 16 : 0, words[4].c_str());
  } else if (status == 0 && action == "rm") {
    what = "deleting " + path + " on";
    status = EntDeleteObject(catalog.view, &id, 0);
  } else if (status == 0) {
    what = "deleting properties of " + path + " on";
    status = EntDeleteProperties(catalog.view, &id, 0, first, last);
  }
  PeerCatalogClose(&catalog);
  if (status != 0) return Failed(what.c_str(), target, status);
  printf("ktspeer: %s %s\n",
         action == "mv"       ? "moved"
         : action == "rename" ? "renamed"
                              : "deleted",
         path.c_str());
  return 0;
}

void PrintMarks(uint32_t flags, const std::string& path) {
  printf("%08x %s\n", flags & (DTB_OBJ_SELECTED | DTB_OBJ_SELECTED_BELOW), path.c_str());
}

// catalog select HOST PATH|-PATH ...
int CatalogSelect(const std::vector<std::string>& words) {
  const std::string& target = words[2];
  PeerCatalog catalog;
  uint32_t status = OpenCatalog(target, DTB_VIEW_OPENED_OBJECT, &catalog);
  if (status != 0) return Failed("catalog login to", target, status);
  int code = 0;
  std::string first;
  for (size_t i = 3; code == 0 && i < words.size(); ++i) {
    const bool select = words[i][0] != '-';
    const std::string path = select ? words[i] : words[i].substr(1);
    if (first.empty()) first = path;
    _tagGuid id = {};
    status = PeerCatalogResolve(catalog, path, &id);
    if (status == 0) status = PeerCatalogSelect(catalog, id, select);
    if (status != 0)
      code =
          Failed(((select ? "selecting " : "deselecting ") + path + " on").c_str(), target, status);
    else
      printf("ktspeer: %s %s\n", select ? "selected" : "deselected", path.c_str());
  }
  // The marks from the top of the first path down to its children.
  std::string reached;
  for (size_t start = 0; code == 0 && start < first.size();) {
    size_t end = first.find('/', start);
    if (end == std::string::npos) end = first.size();
    reached = first.substr(0, end);
    start = end + 1;
    _tagGuid id = {};
    PeerChild object = {};
    status = PeerCatalogResolve(catalog, reached, &id);
    if (status == 0) status = PeerCatalogObject(catalog, id, &object);
    if (status != 0) {
      code = Failed(("reading " + reached + " on").c_str(), target, status);
      break;
    }
    PrintMarks(object.flags, reached);
    if (end != first.size()) continue;
    std::vector<PeerChild> children;
    status = PeerCatalogChildren(catalog, id, &children);
    if (status != 0) code = Failed(("listing " + reached + " on").c_str(), target, status);
    for (const PeerChild& child : children) PrintMarks(child.flags, reached + "/" + child.name);
  }
  std::vector<PeerSelection> entries;
  if (code == 0 && (status = PeerCatalogSelections(catalog, &entries)) != 0)
    code = Failed("the selection list of", target, status);
  if (code == 0) printf("ktspeer: %zu selection entries\n", entries.size());
  for (const PeerSelection& entry : entries)
    printf("%08x %s\n", entry.flags, TQ::YUtil::GuidToString(entry.id).c_str());
  PeerCatalogClose(&catalog);
  return code;
}

// job HOST backup|restore PATH ...
int Job(const std::vector<std::string>& words) {
  const std::string& target = words[1];
  PeerCatalog catalog;
  uint32_t status = OpenCatalog(target, DTB_VIEW_CATALOG, &catalog);
  if (status != 0) return Failed("catalog login to", target, status);
  std::string what;
  status =
      PeerJob(catalog, words[2], std::vector<std::string>(words.begin() + 3, words.end()), &what);
  PeerCatalogClose(&catalog);
  return status != 0 ? Failed(what.c_str(), target, status) : 0;
}

// catalog load HOST PATH [--force]
int CatalogLoad(std::vector<std::string> words) {
  const bool force = TakeFlag(&words, "--force");
  const std::string& target = words[2];
  const std::string& path = words[3];
  PeerCatalog catalog;
  uint32_t status = OpenCatalog(target, DTB_VIEW_CATALOG, &catalog);
  if (status != 0) return Failed("catalog login to", target, status);
  _tagGuid id = {};
  status = PeerCatalogResolve(catalog, path, &id);
  if (status == 0) status = PeerCatalogLoad(catalog, id, force ? kLoadForced : 0);
  PeerCatalogClose(&catalog);
  if (status != 0) return Failed(("loading " + path + " on").c_str(), target, status);
  printf("ktspeer: loaded %s\n", path.c_str());
  return 0;
}

// Connects, runs the command and closes the connection cleanly.
int Run(const std::vector<std::string>& words) {
  if (words[0] == "job") return Job(words);
  if (words[0] == "catalog" && words[1] == "login")
    return CatalogLogin(words[2], words.size() > 3 ? &words[3] : nullptr);
  if (words[0] == "catalog" && words[1] == "add") return CatalogAdd(words);
  if (words[0] == "catalog" && words[1] == "load") return CatalogLoad(words);
  if (words[0] == "catalog" && words[1] == "select") return CatalogSelect(words);
  if (words[0] == "catalog" && (words[1] == "cp" || words[1] == "mv" || words[1] == "rename" ||
                                words[1] == "rm" || words[1] == "rmprop"))
    return CatalogChange(words);
  if (words[0] == "catalog") return CatalogBrowse(words);
  if (words[0] == "task") return PeerTaskCommand(words);
  if (words[0] == "scan") return PeerScanCommand(words);
  if (words[0] == "vam") return PeerVamCommand(words);
  if (words[0] == "backup") return PeerBackupCommand(words);
  if (words[0] == "restore") return PeerRestoreCommand(words);
  if (words[0] == "stream") return PeerStreamCommand(words);
  if (words[0] == "exec" || words[0] == "wmi" || words[0] == "eventlog")
    return peer::PeerRemoteCommand(words);
  const std::string& target = words[1];
  uint64_t conn = 0;
  uint32_t status = PeerOpen(target.c_str(), &conn);
  if (status != 0) {
    printf("ktspeer: cannot connect to %s (status %u: %s)\n", target.c_str(), status,
           SvcGetErrorMessage(status));
    return 1;
  }
  printf("ktspeer: connected to %s\n", target.c_str());
  const std::string& command = words[0];
  int code = 0;
  if (command == "ping") code = Ping(conn, target);
  if (command == "node") code = Node(conn, target);
  if (command == "sessions") code = Sessions(conn, target);
  if (command == "trace") code = Trace(conn, target, words.size() > 2 ? &words[2] : nullptr);
  if (command == "bench") code = Bench(conn, target);
  if (command == "command") code = Command(conn, target, words);
  if (command == "get") code = Get(conn, target, words[2], words.size() > 3 ? &words[3] : nullptr);
  status = PeerClose(conn);
  if (status != 0) {
    printf("ktspeer: closing the connection failed (status %u)\n", status);
    return 1;
  }
  printf("ktspeer: connection closed\n");
  return code;
}

// The word counts of the catalog commands, "catalog" included.
bool CatalogWordsFit(const std::vector<std::string>& words) {
  if (words.size() < 3) return false;
  const std::string& action = words[1];
  const size_t n = words.size();
  if (action == "login") return n <= 4;
  if (action == "ls") {
    size_t options = 0;
    for (size_t i = 2; i < n && i < 4 && (words[i] == "-R" || words[i] == "-l"); ++i) ++options;
    return n >= 3 + options && n <= 4 + options;
  }
  if (action == "get") return n == 5 || (n == 6 && words[5][0] == '@' && words[5].size() > 1);
  if (action == "put") return n == 6 && (words[5][0] != '@' || words[5].size() > 1);
  if (action == "hive") return n == 7 && (words[2] == "get" || words[2] == "put");
  if (action == "add") return n == 5;
  if (action == "mv") return n == 5 || (n == 6 && words[5] == "--unique");
  if (action == "cp") return n == 5;
  if (action == "rename") return n == 5 || (n == 6 && words[5] == "--link-itself");
  if (action == "rm") return n == 4;
  if (action == "load") return n == 4 || (n == 5 && words[4] == "--force");
  if (action == "rmprop") return n == 5 || n == 6;
  if (action == "select") return n >= 4;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The relay starts no library: it only carries bytes.
  if (argc >= 2 && strcmp(argv[1], "relay") == 0) return peer::PeerRelayCommand(argc - 1, argv + 1);
  std::vector<std::string> words;
  // Options are -section.key=value; "-R", "-l", "--restore", restore's
  // "--to" and "--store", "--write-files", "--write-mode", "--incremental",
  // "--differential", "--xml", "--unique", "--link-itself", "--force",
  // "--authoritative", "--no-finalize" and a "-PATH" of catalog select are
  // words.
  for (int i = 1; i < argc; ++i) {
    const bool selecting = words.size() >= 3 && words[0] == "catalog" && words[1] == "select";
    const bool flag =
        strcmp(argv[i], "-R") == 0 || strcmp(argv[i], "-l") == 0 ||
        strcmp(argv[i], "--restore") == 0 || strcmp(argv[i], "--skip") == 0 ||
        strcmp(argv[i], "--store") == 0 || strcmp(argv[i], "--raw") == 0 ||
        strcmp(argv[i], "--to") == 0 || strcmp(argv[i], "--save") == 0 ||
        strcmp(argv[i], "--send") == 0 || strcmp(argv[i], "--unique") == 0 ||
        strcmp(argv[i], "--link-itself") == 0 || strcmp(argv[i], "--force") == 0 ||
        strcmp(argv[i], "--write-files") == 0 || strcmp(argv[i], "--write-mode") == 0 ||
        strcmp(argv[i], "--incremental") == 0 || strcmp(argv[i], "--differential") == 0 ||
        strcmp(argv[i], "--xml") == 0 || strcmp(argv[i], "--authoritative") == 0;
    const bool copyFlag = strcmp(argv[i], "--copy") == 0;  // a streamed object's copy backup
    // restore's object options.
    const bool restoreFlag =
        strcmp(argv[i], "--option") == 0 || strcmp(argv[i], "--no-finalize") == 0;
    // exec's options.
    const bool remoteFlag = strcmp(argv[i], "--wait") == 0 || strcmp(argv[i], "--detach") == 0 ||
                            strcmp(argv[i], "--index") == 0 || strcmp(argv[i], "--ticket") == 0;
    if (argv[i][0] != '-' || flag || copyFlag || restoreFlag || remoteFlag ||
        (selecting && !strchr(argv[i], '=')))
      words.push_back(argv[i]);
  }
  if (words.empty()) return Usage();
  if (words[0] == "job") {
    if (words.size() < 4 || (words[2] != "backup" && words[2] != "restore")) return Usage();
  } else if (words[0] == "catalog") {
    if (!CatalogWordsFit(words)) return Usage();
  } else if (words[0] == "task" || words[0] == "scan" || words[0] == "vam" ||
             words[0] == "backup" || words[0] == "restore" || words[0] == "stream" ||
             words[0] == "exec" || words[0] == "wmi" || words[0] == "eventlog") {
    // Their own usage lines.
  } else {
    const bool known =
        words.size() >= 2 &&
        (words[0] == "ping" || words[0] == "node" || words[0] == "trace" || words[0] == "bench" ||
         words[0] == "get" || words[0] == "sessions" || words[0] == "command");
    const size_t most = words[0] == "trace"     ? 3u
                        : words[0] == "get"     ? 4u
                        : words[0] == "command" ? words.size()
                                                : 2u;
    if (!known || words.size() > most) return Usage();
    if (words[0] == "get" && words.size() < 3) return Usage();
    if (words[0] == "command" && words.size() < 4) return Usage();
    uint32_t number = 0;
    for (size_t i = 2; words[0] == "command" && i < words.size(); ++i)
      if (!ParseNumber(words[i], &number)) return Usage();
  }

  uint32_t status = SvcInitialize(kFlags, static_cast<uint32_t>(argc), argv);
  if (status != 0) {
    fprintf(stderr, "ktspeer: start-up failed with status %u\n", status);
    return 1;
  }
  // The status texts, which the agent's System Manager step would load.
  SvcLoadMessage(40, "xxxsup");
  SvcLoadMessage(41, "xxxerr");
  const int code = Run(words);
  SvcUnloadMessage(41);
  SvcUnloadMessage(40);
  fflush(stdout);
  SvcDeinitialize(kFlags);
  return code;
}
