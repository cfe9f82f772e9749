// Start-up and shutdown of the library: the two step tables, their walk,
// and the path map derived from the program's own path.
#include "sup/core/startup.h"

#include <cstdarg>
#include <cstring>

#include "sup/config/path_map.h"
#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/startup_steps.h"
#include "sup/core/status.h"
#include "sup/osd/osd_startup.h"
#include "sup/text/formatter.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"

namespace {

constexpr uint32_t kBasicServicesBit = 0;
constexpr uint32_t kPathSize = 4096;

// Adapts the step to the row's signature; Basic Services start before any profile is open.
uint32_t InitBasicServices(uint64_t) { return PrvInitBasicServices(); }

const _tagSYSINIT kBasicTable[] = {
    {0, "Basic Services", InitBasicServices, PrvDeinitBasicServices},
};

// Row order is start order, and shutdown runs it backwards. The number is both the bit in the
// flags word and the index into refCounts, not the row's position.
const _tagSYSINIT kSystemTable[] = {
    {1, "System Manager", PrvInitSystemManager, PrvDeinitSystemManager},
    {2, "Connection Manager", PrvInitConnectionManager, PrvDeinitConnectionManager},
    {5, "Record Manager", PrvInitRecordManager, PrvDeinitRecordManager},
    {17, "Driver Manager", PrvInitDriverManager, PrvDeinitDriverManager},
    {19, "Registration Manager", PrvInitRegistration, PrvDeinitRegistration},
};

constexpr uint32_t kBasicCount = sizeof(kBasicTable) / sizeof(kBasicTable[0]);
constexpr uint32_t kSystemCount = sizeof(kSystemTable) / sizeof(kSystemTable[0]);

// The arguments joined by single blanks; an argument that would bring the
// text to 512 bytes is left out with all that follow it.
void JoinArguments(uint32_t argc, char** argv, char* out, size_t size) {
  size_t length = 0;
  out[0] = '\0';
  for (uint32_t i = 0; i < argc && argv[i]; ++i) {
    size_t argument = strlen(argv[i]);
    // The 2 covers a blank and the terminator, even for the first argument, which gets no blank.
    // With a size of 512, a first argument of 509 bytes fits and one of 510 ends the loop.
    if (length + argument + 2 >= size) break;
    if (length) out[length++] = ' ';
    memcpy(out + length, argv[i], argument + 1);
    length += argument;
  }
}

// dst = the entry's path with count trailing components removed.
void SetTrimmed(uint32_t index, const char* path, uint32_t count) {
  char buffer[kPathSize];
  Utf8ncpy(buffer, path, sizeof(buffer));
  for (uint32_t i = 0; i < count; ++i) SvcRemovePathEntry(sizeof(buffer), buffer);
  SvcSetPathMap(index, buffer);
}

void SetWithLeaf(uint32_t index, const char* path, const char* leaf) {
  char buffer[kPathSize];
  // When the joined path cannot be made, the map entry keeps its earlier value.
  if (SvcCopyAndAppendPathEntry(path, leaf, sizeof(buffer), buffer) == SVC_OK)
    SvcSetPathMap(index, buffer);
}

}  // namespace

uint32_t SvcInitialize(uint32_t flags, uint32_t argc, char** argv) {
  SvcGetGlobalDataEx()->fatalError = 0;
  return OsdInitialize(flags, argc, argv);
}

uint32_t SvcDeinitialize(uint32_t flags) {
  SvcGetGlobalDataEx()->fatalError = 0;
  return OsdDeinitialize(flags);
}

// The table walks read the flags from the global data, so they are stored first. The path map must
// precede the basic table, because it is not built once Basic Services are counted.
uint32_t PrvInitialize(uint32_t flags, uint32_t argc, char** argv) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  glb->flags = flags;
  // Collects what a failed start has to undo; the top four bits are no steps and are carried
  // along. With flags 0x40000003, Basic Services make it 0x40000001; if the System Manager then
  // fails, only Basic Services are counted down.
  glb->doneMask = flags & 0xF0000000;
  PrvBuildPathMap(argc, argv);

  uint32_t status = PrvRunStartupTable(kBasicTable, kBasicCount, 0);
  // Tests the count, not the flag, so a call without bit 0 can still start system steps when an
  // earlier call left Basic Services running. With a count of 0 the system table is skipped and
  // the call succeeds.
  if (status == SVC_OK && glb->refCounts[kBasicServicesBit] != 0) {
    uint64_t profile = 0;
    status = SvcOpenSystemProfile(&profile);
    if (status == SVC_OK) status = PrvRunStartupTable(kSystemTable, kSystemCount, profile);
    if (status == SVC_OK) {
      _tagVariant data = {};
      data.type = VARIANT_ULONG;
      data.value.u32 = flags;
      SvcRaiseEvent(SVC_EVENT_STARTUP_COMPLETE, &data);
    }
    if (profile) SvcCloseProfile(profile);
  }
  if (status != SVC_OK) PrvDeinitialize(glb->doneMask);
  return status;
}

// The steps to stop come from this call's flags, not from those of the start. System steps go
// first, while Basic Services still run.
uint32_t PrvDeinitialize(uint32_t flags) {
  SvcGetGlobalDataEx()->flags = flags;
  PrvRunShutdownTable(kSystemTable, kSystemCount);
  PrvRunShutdownTable(kBasicTable, kBasicCount);
  return SVC_OK;
}

uint32_t PrvRunStartupTable(const _tagSYSINIT* rows, uint32_t count, uint64_t profile) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  for (uint32_t i = 0; i < count; ++i) {
    const _tagSYSINIT& row = rows[i];
    uint32_t bit = 1u << row.flagBit;
    if (!(glb->flags & bit)) continue;
    if (glb->refCounts[row.flagBit] == 0) {
      SvcInitDeinitMessage("Initializing %s", row.name);
      Msg(INIT, "Sup: Starting to initialize: %s", row.name);
      uint32_t status = row.init(profile);
      Msg(INIT, "Sup: Completed initialization of: %s", row.name);
      // Leaves before the row is marked or counted, so the undo skips the failed step and covers
      // only the rows before it.
      if (status != SVC_OK) return status;
    }
    // A row that was already running is marked too. If its count goes from 1 to 2 and a later step
    // fails, the undo takes it back to 1 without stopping it for its first user.
    glb->doneMask |= bit;
    ++glb->refCounts[row.flagBit];
  }
  return SVC_OK;
}

uint32_t PrvRunShutdownTable(const _tagSYSINIT* rows, uint32_t count) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  SvcSystemShutdown();
  // Tests before decrementing, so the unsigned index visits 4 down to 0 for five rows and does not
  // wrap.
  for (uint32_t i = count; i-- > 0;) {
    const _tagSYSINIT& row = rows[i];
    if (!(glb->flags & (1u << row.flagBit))) continue;
    uint32_t& refCount = glb->refCounts[row.flagBit];
    if (refCount == 1) {
      SvcInitDeinitMessage("Deinitializing %s", row.name);
      row.deinit();
    }
    // A selected row that was never started stays at 0 instead of wrapping.
    if (refCount != 0) --refCount;
  }
  return SVC_OK;
}

// For C:\Vendor\App\bin\x64\prog.exe the root is C:\Vendor\App\bin\x64. Two components less give
// the application root C:\Vendor\App, one more gives C:\Vendor as PATHMFGROOT, and the leaves give
// entries such as C:\Vendor\App\log.
void PrvBuildPathMap(uint32_t argc, char** argv) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  if (glb->refCounts[kBasicServicesBit] != 0 || !argv) return;
  JoinArguments(argc, argv, glb->commandLine, sizeof(glb->commandLine));

  const char* program = argc > 0 && argv[0] ? argv[0] : "";
  char root[kPathSize];
  SvcParsePath(program, sizeof(root), root);
  SvcSetPathMap(PATHROOT, root);
  SvcParseFileName(program, sizeof(glb->programFileName), glb->programFileName);

  char appRoot[kPathSize];
  Utf8ncpy(appRoot, root, sizeof(appRoot));
  SvcRemovePathEntry(sizeof(appRoot), appRoot);
  SvcRemovePathEntry(sizeof(appRoot), appRoot);
  SvcSetPathMap(PATHAPPROOT, appRoot);
  SetWithLeaf(PATHRESOURCE, appRoot, "resource");
  SetTrimmed(PATHMFGROOT, appRoot, 1);
  SetWithLeaf(PATHLOG, appRoot, "log");
  SetWithLeaf(PATHCONFIG, appRoot, "config");
  glb->pathMapBuilt = 1;
  OsdSetApplicationRoot(appRoot);
}

uint32_t SvcInitDeinitMessage(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  Txtvsnprintf(text, sizeof(text), format, args);
  va_end(args);
  _tagVariant data = {};
  data.type = VARIANT_UTF8;
  // Points into the local buffer, so the text is valid only until this function returns.
  data.value.ptr = text;
  SvcRaiseEvent(SVC_EVENT_PROGRESS, &data);
  return SVC_OK;
}

void SvcSetFatalError(uint32_t code) {
  // A later non-zero code replaces an earlier one.
  if (code) SvcGetGlobalDataEx()->fatalError = code;
}

uint32_t SvcGetFatalError() { return SvcGetGlobalDataEx()->fatalError; }
