// The library started as an agent on a free port with the scripted volume
// agent and object data stream service on virtual instances of module
// "unk", a session connection to it and a job on that connection, for the
// benchmarks that run the backup object against it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_agent.h"
#include "dtb++/client/y_ent_path.h"
#include "ods++/test/support/scripted_volume_agent.h"
#include "ods++/test/support/vam_test_job.h"
#include "ods/test/support/scripted_ods.h"
#include "sup/core/startup.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"

struct ScriptedVamAgent {
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER |
                                     SVC_INIT_DRIVER_MANAGER | SVC_INIT_CONNECTION_MANAGER |
                                     SVC_INIT_CONSOLE_HANDLED;

  ScriptedVamAgent(const char* name, const char* connectionName) {
    root = MakeBenchAgentRoot(name, {"ktwinsup.so"});
    const uint32_t port = StartBenchAgent(root, kFlags);
    ScriptedVolumeAgent::AllocateInstance();
    ScriptedOds::AllocateInstance();
    volumeAgent = std::make_unique<ScriptedVolumeAgent>();
    ods = std::make_unique<ScriptedOds>();
    PrvSessionConfig()->capabilities = 0;
    const std::string target = "127.0.0.1:" + std::to_string(port);
    if (SvcAllocateConnectionByString(target.c_str(), connectionName, 0, &conn) != 0) abort();
    job = std::make_unique<VamTestJob>(TQ::YConnection(conn));
  }
  ~ScriptedVamAgent() {
    job.reset();
    SvcReleaseConnection(conn);
    ods.reset();
    volumeAgent.reset();
    ScriptedOds::ReleaseInstance();
    ScriptedVolumeAgent::ReleaseInstance();
    SvcDeinitialize(kFlags);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  ScriptedVamAgent(const ScriptedVamAgent&) = delete;
  ScriptedVamAgent& operator=(const ScriptedVamAgent&) = delete;

  // The agent's commit id; an open that answers it lets the object's
  // getter pull at once.
  static TQ::YGuid AgentId() { return TQ::YGuid(0x1001, 7, 8, 9); }
  static DTB::YEntPath ObjectPath() { return DTB::YEntPath(TQ::YString("%Network%\\H1\\C:")); }

  // Clears the script; the next open answers with the agent's id.
  void ScriptOpen() {
    volumeAgent->Clear();
    std::vector<uint8_t> open = BytesOf(ScriptedVolumeAgent::kObjectHandle);
    const _tagGuid id = AgentId();
    const std::vector<uint8_t> idBytes = BytesOf(id);
    open.insert(open.end(), idBytes.begin(), idBytes.end());
    volumeAgent->Script(VAMCMD_BACKUP_OBJECT_OPEN, {0, open, -1});
  }

  std::filesystem::path root;
  uint64_t conn = 0;
  std::unique_ptr<ScriptedVolumeAgent> volumeAgent;
  std::unique_ptr<ScriptedOds> ods;
  std::unique_ptr<VamTestJob> job;
};
