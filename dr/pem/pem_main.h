// The recovery wizard's main object: it holds the application, built from
// itself, and publishes it for the pages.
#pragma once

#include "dr/pem/pem_app.h"
#include "sup++/core/y_main.h"

class YPemMain : public TQ::YMain {
 public:
  // Throws TQ::YError when the application cannot be built.
  YPemMain(int32_t argc, char** argv);
  ~YPemMain() override;

  // The application's run; an error escaping it first leaves the operator
  // a command prompt and returns only once that prompt is closed.
  void Run() override;
  // What the application's run returned (the window's reply).
  int GetReply() const { return m_reply; }

 private:
  YPemApp m_app;
  int m_reply = 0;
};

// The application of the running wizard; null outside YPemMain's life.
YPemApp* PemApp();
