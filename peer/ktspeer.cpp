// ktspeer: the test peer's command-line tool. It starts the library as a
// standalone process (no listening socket), so it runs beside an agent on
// the same host; -section.key=value arguments override the configuration
// wherever they stand.
//
//   ktspeer ping HOST[:PORT]            handshake, a ping and a clean close
//   ktspeer node HOST[:PORT]            the agent's node name and object id
//   ktspeer trace HOST[:PORT] [LEVELS]  the agent's trace levels (set first)
//   ktspeer bench HOST[:PORT]           the throughput of the connection
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peer/peer_client.h"
#include "sup++/util/util_guid.h"
#include "sup/core/startup.h"
#include "sup/trace/error_message.h"
#include "sup/trace/message_catalogue.h"

namespace {

constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONNECTION_MANAGER |
                            SVC_INIT_STANDALONE | SVC_INIT_CONSOLE_HANDLED;

int Usage() {
  fprintf(stderr,
          "usage: ktspeer ping|node|bench HOST[:PORT] [-section.key=value ...]\n"
          "       ktspeer trace HOST[:PORT] [LEVELS] [-section.key=value ...]\n");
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

int Ping(uint64_t conn, const std::string& target) {
  double roundTripMs = 0;
  const uint32_t status = PeerPing(conn, &roundTripMs);
  if (status != 0) return Failed("ping to", target, status);
  printf("ktspeer: ping reply from %s: round trip %.3f ms\n", target.c_str(), roundTripMs);
  return 0;
}

// Connects, runs the command and closes the connection cleanly.
int Run(const std::vector<std::string>& words) {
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
  if (command == "trace") code = Trace(conn, target, words.size() > 2 ? &words[2] : nullptr);
  if (command == "bench") code = Bench(conn, target);
  status = PeerClose(conn);
  if (status != 0) {
    printf("ktspeer: closing the connection failed (status %u)\n", status);
    return 1;
  }
  printf("ktspeer: connection closed\n");
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') words.push_back(argv[i]);
  const bool known = words.size() >= 2 && (words[0] == "ping" || words[0] == "node" ||
                                           words[0] == "trace" || words[0] == "bench");
  if (!known || words.size() > (words[0] == "trace" ? 3u : 2u)) return Usage();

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
