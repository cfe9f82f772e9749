#include "ui/gin/gin_app.h"

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup/config/path_map.h"
#include "sup/trace/trace.h"
#include "ui/gin/error_page.h"
#include "ui/gin/gin_catalogue.h"
#include "ui/gin/main_window.h"

namespace {

const char kFile[] = "ui\\gin\\YGinApp";

}  // namespace

YGinApp::YGinApp(TQ::YMain& main) : YGuiApplication(main) {
  const uint32_t status = PrvGinLoadMessage();
  if (status != 0)
    TQ::YRaise(CRITICAL, status, TQ::YERROR_KIND_STATUS, __LINE__, kFile, "YGinApp::YGinApp");
}

YGinApp::~YGinApp() {
  PrvGinUnloadMessage();
  m_mainWindow.Reset();
}

bool YGinApp::HasOption(const char* option) const {
  return GetMain().CheckCommandlineOption(TQ::YString(option));
}

int YGinApp::Run() {
  m_mainWindow.Reset(new YMainWindow(nullptr));
  m_mainWindow->Initialize();
  m_installer.Initialize(TQ::YUtil::GetPathName(PATHCONFIG, TQ::YString("$prefix$install.ini")));
  if (HasOption("-silent=Yes")) {
    if (HasOption("-install=Yes") || HasOption("-upgrade=Yes")) {
      m_installer.AutoInstall();
      return 0;
    }
    if (HasOption("-remove=Yes")) {
      m_installer.AutoUninstall();
      return 0;
    }
  }
  const int reply = m_mainWindow->exec();
  // A wizard that ends on an error page ends with that error, so that a
  // failed or cancelled installation never reports success.
  if (auto* page = dynamic_cast<YErrorPage*>(m_mainWindow->GetCurrentPage()))
    throw TQ::YError(page->GetError());
  // Closed while the rules still run (the close box, Escape): the run is
  // cancelled, and its error ends the program.
  if (!m_installer.IsComplete()) {
    m_installer.Stop();
    m_installer.IsComplete();
  }
  return reply;
}
