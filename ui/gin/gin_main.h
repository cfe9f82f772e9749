// The installer's main object: it holds the application, built from
// itself, and publishes it for the pages.
#pragma once

#include "sup++/core/y_main.h"
#include "ui/gin/gin_app.h"

class YGinMain : public TQ::YMain {
 public:
  // Throws TQ::YError when the application cannot be built.
  YGinMain(int32_t argc, char** argv);
  ~YGinMain() override;

  void Run() override;
  // What the application's run returned (the window's reply, 0 for a
  // silent run).
  int GetReply() const { return m_reply; }

 private:
  YGinApp m_app;
  int m_reply = 0;
};

// The application of the running installer; null outside YGinMain's life.
YGinApp* GinApp();
