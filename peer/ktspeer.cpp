// ktspeer: the test peer's command-line tool. It starts the library as a
// standalone process (no listening socket), so it runs beside an agent on
// the same host; -section.key=value arguments override the configuration
// wherever they stand.
//
//   ktspeer ping HOST[:PORT]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peer/peer_client.h"
#include "sup/startup.h"

namespace {

constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONNECTION_MANAGER |
                            SVC_INIT_STANDALONE | SVC_INIT_CONSOLE_HANDLED;

int Usage() {
  fprintf(stderr, "usage: ktspeer ping HOST[:PORT] [-section.key=value ...]\n");
  return 2;
}

int Ping(const std::string& target) {
  uint64_t conn = 0;
  uint32_t status = PeerOpen(target.c_str(), &conn);
  if (status != 0) {
    printf("ktspeer: cannot connect to %s (status %u)\n", target.c_str(), status);
    return 1;
  }
  printf("ktspeer: connected to %s\n", target.c_str());
  double roundTripMs = 0;
  status = PeerPing(conn, &roundTripMs);
  int code = 0;
  if (status == 0) {
    printf("ktspeer: ping reply from %s: round trip %.3f ms\n", target.c_str(), roundTripMs);
  } else {
    printf("ktspeer: ping to %s failed (status %u)\n", target.c_str(), status);
    code = 1;
  }
  status = PeerClose(conn);
  if (status != 0) {
    printf("ktspeer: closing the connection failed (status %u)\n", status);
    code = 1;
  } else {
    printf("ktspeer: connection closed\n");
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') words.push_back(argv[i]);
  if (words.size() != 2 || words[0] != "ping") return Usage();

  uint32_t status = SvcInitialize(kFlags, static_cast<uint32_t>(argc), argv);
  if (status != 0) {
    fprintf(stderr, "ktspeer: start-up failed with status %u\n", status);
    return 1;
  }
  const int code = Ping(words[1]);
  fflush(stdout);
  SvcDeinitialize(kFlags);
  return code;
}
