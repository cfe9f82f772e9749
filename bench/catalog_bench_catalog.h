// The catalog service on a fresh machine for the catalog benchmarks: its
// files, classes, global view and root, and a request on the global view.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench/bench_library.h"
#include "dtb/service/catalog_files.h"
#include "dtb/service/classes.h"
#include "dtb/service/registration.h"
#include "dtb/service/requests.h"
#include "dtb/service/startup.h"
#include "dtb/service/well_known_objects.h"
#include "sup/config/path_map.h"
#include "sup/core/resource_lock.h"

class BenchCatalog {
 public:
  // flags: the library's start-up steps (the driver manager for a
  // benchmark that runs a scripted service beside the catalog).
  explicit BenchCatalog(const std::filesystem::path& root,
                        uint32_t flags = SVC_INIT_BASIC_SERVICES) {
    std::filesystem::create_directories(root / "C" / "App" / "db");
    std::filesystem::create_directory_symlink(KT_STAGE "/resource",
                                              root / "C" / "App" / "resource");
    library_ = std::make_unique<BenchLibrary>(root, flags);
    DtbServiceState& state = DtbState();
    const uint32_t steps[] = {
        library_->ready() ? 0u : 1u,
        PrvDtbLoadMessage(),
        SvcAllocateResourceLockEx("Dtb: Catalog Lock", &state.lockHandle, &state.lockRecord),
        SvcSetPathMap(PATHDATABASE, "C:\\App\\db"),
        PrvOpenDatabase(),
        PrvInitServerClasses(),
        PrvInitViews(0),
        PrvSetupObjects(nullptr),
        DtbClsGetRequest(0, 0, &request_)};
    ready_ = true;
    for (uint32_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
      if (steps[i] != 0) {
        fprintf(stderr, "catalog step %u: %u\n", i, steps[i]);
        ready_ = false;
      }
  }
  ~BenchCatalog() {
    DtbClsPutRequest(&request_);
    PrvReleaseViews(true);
    PrvCloseDatabase();
    DtbServiceState& state = DtbState();
    SvcReleaseResourceLockEx(state.lockHandle, &state.lockRecord);
    PrvDtbUnloadMessage();
  }
  BenchCatalog(const BenchCatalog&) = delete;
  BenchCatalog& operator=(const BenchCatalog&) = delete;

  bool ready() const { return ready_; }
  _tagDTBREQUEST* request() { return &request_; }

 private:
  std::unique_ptr<BenchLibrary> library_;
  _tagDTBREQUEST request_ = {};
  bool ready_ = false;
};
