// ktinsrun SCRIPT install [TARGET] [OPTIONS] | ktinsrun SCRIPT remove [OPTIONS]
//
// Runs an install script through the install kernel as the graphical
// installer does, from the console: every new status text on a line, then
// "complete" (exit 0) or "failed N: summary" (exit 1). OPTIONS stay in the
// command line the library reads (-addProfileLine=section,key,value among
// them). A host SCRIPT path ("/...") is taken in its Windows form.
#include <cstdio>
#include <cstring>
#include <string>

#include "ins/installer.h"
#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup/core/startup.h"
#include "sup/thread/thread.h"

namespace {

const uint32_t kStartFlags =
    SVC_INIT_INSTALLER | SVC_INIT_STANDALONE | SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER;

int Usage() {
  fprintf(stderr,
          "usage: ktinsrun SCRIPT install [TARGET] [OPTIONS]\n"
          "       ktinsrun SCRIPT remove [OPTIONS]\n");
  return 2;
}

// Prints every status report that changes the status text; reports come
// on the installation thread.
class StatusPrinter {
 public:
  void Report(const TQ::YString& text, double percent) {
    const TQ::YString status = YINS::YInstallRuleManagerBase::FormatStatus(text, percent);
    if (status == m_last) return;
    m_last = status;
    printf("%s\n", status.c_str());
    fflush(stdout);
  }

 private:
  TQ::YString m_last;
};

int Run(const std::string& script, bool install, const std::string& target) {
  StatusPrinter printer;  // outlives the installation thread
  YINS::YInstaller installer;
  try {
    installer.Initialize(script.c_str());
    installer.SetCallback(
        [&printer](const TQ::YString& text, double percent) { printer.Report(text, percent); });
    if (install) {
      installer.StartInstall(!target.empty()                  ? TQ::YString(target.c_str())
                             : installer.IsProductInstalled() ? installer.GetInstalledProductPath()
                                                              : installer.GetDefaultProductPath());
    } else {
      installer.StartUninstall(installer.GetInstalledProductPath());
    }
    while (!installer.IsComplete()) SvcPollingDispatch();
    printf("complete\n");
    return 0;
  } catch (const TQ::YError& error) {
    printf("failed %u: %s\n", error.GetCcode(), error.GetSummary().c_str());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const bool install = strcmp(argv[2], "install") == 0;
  if (!install && strcmp(argv[2], "remove") != 0) return Usage();
  std::string target;
  if (install && argc > 3 && argv[3][0] != '-') target = argv[3];

  const uint32_t status = SvcInitialize(kStartFlags, argc, argv);
  if (status != 0) {
    printf("failed %u: the support library did not start\n", status);
    return 1;
  }
  std::string script = argv[1];
  if (!script.empty() && script[0] == '/') script = platform::ToWindowsPath(script);
  const int rc = Run(script, install, target);
  SvcDeinitialize(kStartFlags);
  return rc;
}
