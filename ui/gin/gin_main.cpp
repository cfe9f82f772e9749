/*
 * Publishes the application once it is fully built and withdraws it before it is destroyed.
 */
#include "ui/gin/gin_main.h"

namespace {

YGinApp* g_app = nullptr;

}  // namespace

YGinApp* GinApp() { return g_app; }

YGinMain::YGinMain(int32_t argc, char** argv) : TQ::YMain(argc, argv), m_app(*this) {
  g_app = &m_app;
}

YGinMain::~YGinMain() { g_app = nullptr; }

void YGinMain::Run() { m_reply = m_app.Run(); }
