// The object data stream module started in this process as an agent, with
// a class driver of the benchmark's own on a virtual instance, and a
// loopback connection to the agent: what the object data stream
// benchmarks share.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/bench_agent.h"
#include "ods/service/class_driver.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/service/instance.h"

// Brings up everything an object data stream benchmark needs in its constructor and takes it down
// in reverse order in its destructor. The agent must be running before the instances are made, and
// the class is registered on the driver instance before the connection opens. A nonzero status
// from any of the checked calls aborts the process, so a constructed object holds usable handles.
class OdsBenchAgent {
 public:
  OdsBenchAgent(const char* name, uint32_t flags, SYSMOD_DRIVER_ENTRY entry, uint32_t classId,
                const char* purpose)
      : flags_(flags), classId_(classId) {
    namespace fs = std::filesystem;
    root = MakeBenchAgentRoot(name, {"ktwinsup.so", "ktwinods.so"});
    std::error_code ignored;
    // A failed link is ignored and startup goes on without it.
    fs::create_directory_symlink(KT_STAGE "/resource", root / "C" / "App" / "resource", ignored);
    const uint32_t port = StartBenchAgent(root, flags);
    if (SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, "ods", "ods", &ods) != 0) abort();
    if (SvcAllocateVirtualInstance(0, "bench driver", ODS_VOLUME_AGENT_CLASS, 0, entry, &driver) !=
        0)
      abort();
    // The record is held only to mark the driver as running, then handed back with SvcPutPointer.
    _tagSYSINS* record = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, driver, &record) != 0) abort();
    SvcUpdateLoadState(record, SVC_LOAD_RUNNING);
    SvcPutPointer(HANDLE_TYPE_INSTANCE, driver, &record);
    if (OdsClsRegisterClass(&driver, classId) != 0) abort();
    // Cleared before connecting, so that the session is set up without checksums or compression.
    PrvSessionConfig()->capabilities = 0;
    const std::string target = "127.0.0.1:" + std::to_string(port);
    if (SvcAllocateConnectionByString(target.c_str(), purpose, 0, &conn) != 0) abort();
  }
  ~OdsBenchAgent() {
    SvcReleaseConnection(conn);
    OdsClsDeregisterClass(&driver, classId_);
    SvcStopAndReleaseInstance(driver);
    SvcStopAndReleaseInstance(ods);
    SvcDeinitialize(flags_);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root, ignored);
  }
  // A copy would release the same handles twice.
  OdsBenchAgent(const OdsBenchAgent&) = delete;
  OdsBenchAgent& operator=(const OdsBenchAgent&) = delete;

  std::filesystem::path root;
  uint64_t conn = 0, ods = 0, driver = 0;

 private:
  uint32_t flags_, classId_;
};
