/*
 * Sets up the form of the welcome page and nothing else.
 */
#include "dr/pem/welcome_page.h"

YWelcomePage::YWelcomePage(YMainWindow* window) : YPageBase(window) { setupUi(this); }
