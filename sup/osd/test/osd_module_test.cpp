/*
 * Checks loading and releasing of modules, and the plain library load beneath a trace level, by
 * return code, output pointer, trace text and whether the library is still in the process
 * afterwards. That last check goes through a probe that asks the dynamic loader without loading
 * anything. The tests that need real modules are built only when KT_TEST_MODULES is defined, and
 * find them in the directory it names.
 */
#include "sup/osd/osd_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/service/module_loader.h"
#include "sup/test/support/handle_runtime.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_library.h"

namespace {

// A host library that nothing in the test program loads by itself.
const char kPlainLibrary[] = "libanl.so.1";

// RTLD_NOLOAD gives a handle only if the library is already in the process, but that handle counts
// as one more reference. Without the dlclose the probe itself would keep the library loaded.
bool Loaded(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST(OsdModule, AMissingLibraryGives40) {
  TraceCapture trace({CRITICAL});
  // Starts as a non-null junk pointer, so the null check below proves that a failed load writes
  // the output.
  _tagSYSMOD* module = reinterpret_cast<_tagSYSMOD*>(1);
  EXPECT_EQ(OsdLoadModule(&module, "ktwinnosuchmodule.so"), 40u);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(trace.Texts(), std::vector<std::string>{
                               "Msg: Failed to load library ktwinnosuchmodule.so Last error: 126"});
  EXPECT_EQ(OsdLoadModule(nullptr, "Q:\\win\\ktwindtb.so"), 40u);
}

TEST(OsdModule, ALibraryWithoutModuleLoadIsUnloadedAndGives41) {
  // If something had loaded the library earlier, the check after the call could not tell whether
  // the failed load let go of it.
  ASSERT_FALSE(Loaded(kPlainLibrary));
  TraceCapture trace({CRITICAL});
  EXPECT_EQ(OsdLoadModule(nullptr, kPlainLibrary), 41u);
  EXPECT_FALSE(Loaded(kPlainLibrary));
  EXPECT_EQ(trace.Texts(), std::vector<std::string>{"Msg: Failed to get proc address of function "
                                                    "_ModuleLoad Last error: 127"});
  EXPECT_EQ(OsdLoadModule(nullptr, "libm.so.6"), 41u);
}

#ifdef KT_TEST_MODULES
// The module's _ModuleLoad registers its descriptor: a MODULE handle.
class OsdModuleLoad : public HandleRuntimeTest {
 protected:
  OsdModuleLoad() : HandleRuntimeTest(HANDLE_TYPE_MODULE) {}
};

TEST_F(OsdModuleLoad, LoadRegistersTheDescriptorAndReleaseUnloadsIt) {
  const std::string path = std::string(KT_TEST_MODULES) + "/ktwintst.so";
  _tagSYSMOD* module = nullptr;
  ASSERT_EQ(OsdLoadModule(&module, path.c_str()), 0u);
  ASSERT_NE(module, nullptr);
  // The record is packed: copy fields out before gtest binds references.
  const char* name = module->name;
  HANDLE library = module->library;
  uint64_t handle = module->moduleHandle;
  EXPECT_STREQ(name, "tst");
  EXPECT_NE(library, nullptr);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(PrvGetLastRegisteredModule(), module);
  EXPECT_TRUE(Loaded(path.c_str()));

  // _ModuleUnload deregisters: the handle goes with the library.
  EXPECT_EQ(OsdReleaseModule(module), 0u);
  EXPECT_FALSE(Loaded(path.c_str()));
}

TEST(OsdModule, AModuleLoadFailureIsTheResultAndFreesTheLibrary) {
  const std::string path = std::string(KT_TEST_MODULES) + "/ktwinbad.so";
  _tagSYSMOD* module = reinterpret_cast<_tagSYSMOD*>(1);
  // The 5 is neither 40 (not loaded) nor 41 (no _ModuleLoad): the module's own failure code is
  // passed through.
  EXPECT_EQ(OsdLoadModule(&module, path.c_str()), 5u);
  EXPECT_EQ(module, nullptr);
  EXPECT_FALSE(Loaded(path.c_str()));
}
#endif

TEST(OsdModule, ReleasingADescriptorWithoutLibraryDoesNothing) {
  _tagSYSMOD module;
  // Zeroing makes the library handle null, which release accepts as nothing to unload and answers
  // with 0.
  std::memset(&module, 0, sizeof module);
  EXPECT_EQ(OsdReleaseModule(&module), 0u);
  EXPECT_EQ(OsdReleaseModule(nullptr), 0u);
}

TEST(SvcExtLoadLibrary, TracesAtTheCallersLevelAndGives40) {
  TraceCapture trace({MODULE});
  HANDLE library = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(SvcExtLoadLibrary(MODULE, "ktwinnosuchmodule.so", &library), 40u);
  EXPECT_EQ(library, nullptr);
  EXPECT_TRUE(trace.Contains("Sup: Unable to load module ktwinnosuchmodule.so lastError 126"));

  ASSERT_EQ(SvcExtLoadLibrary(MODULE, kPlainLibrary, &library), 0u);
  EXPECT_NE(library, nullptr);
  EXPECT_TRUE(Loaded(kPlainLibrary));
  // The handle belongs to the caller. Left open, it would keep the library loaded and break the
  // test that requires it to be absent at its start, for instance when tests are repeated in one
  // process.
  dlclose(library);
}

}  // namespace
