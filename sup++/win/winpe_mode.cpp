/*
 * Turns the global object's WinPE answer into a plain 1 or 0.
 */
#include "sup++/win/winpe_mode.h"

#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"

int SvcExtIsWinpeMode() {
  TQ::YGlobal* global = SvcGetGlobal();
  return global && global->GetWinpeUtil().IsWinpeMode() ? 1 : 0;
}
