// ktwinsvc: hosts the support library and runs the agent until stopped.
#include "sup/global_data.h"

int main(int argc, char** argv) {
  (void)SvcGetGlobalDataEx();
  return 0;
}
