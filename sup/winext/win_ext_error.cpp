/*
 * Translates foreign error numbers into status codes by a linear search of two constant tables
 * through one shared template; the Winsock case is a single comparison.
 */
#include "sup/winext/win_ext_error.h"

namespace {

struct MapRow {
  uint32_t from;
  uint32_t status;
};

// The first matching row wins, so a number belongs here once. The 0 row keeps success from
// becoming the caller's default.
const MapRow kOsErrors[] = {
    {0, 0},     {1, 105},   {2, 16},    {3, 15},    {123, 15},  {5, 99},  {65, 99},
    {1307, 99}, {1314, 99}, {6, 4},     {130, 4},   {8, 14},    {18, 64}, {19, 101},
    {21, 3054}, {112, 127}, {122, 123}, {234, 123}, {259, 164},
};

// errno values of the Windows C runtime.
const MapRow kCrtErrors[] = {
    {0, 0},     {1, 3024},  {2, 3020},  {7, 3032},  {9, 3021},  {12, 14},   {13, 3013},
    {16, 3013}, {14, 3022}, {22, 3022}, {17, 3012}, {20, 3042}, {23, 3019}, {24, 3019},
    {27, 3056}, {28, 3026}, {30, 101},  {36, 3017}, {38, 3011}, {40, 3041},
};

// N is deduced from the array. In kOsErrors, 1314 gives 99, while 1315 matches nothing and gives
// defaultStatus.
template <size_t N>
uint32_t Map(const MapRow (&table)[N], uint32_t from, uint32_t defaultStatus) {
  for (const MapRow& row : table)
    if (row.from == from) return row.status;
  return defaultStatus;
}

}  // namespace

uint32_t SvcExtMapOsError(uint32_t win32Error, uint32_t defaultStatus) {
  return Map(kOsErrors, win32Error, defaultStatus);
}

uint32_t SvcExtMapWSAError(uint32_t wsaError, uint32_t defaultStatus) {
  return wsaError == 10055 ? 123 : defaultStatus;
}

uint32_t SvcExtMapErrno(uint32_t crtErrno, uint32_t defaultStatus) {
  return Map(kCrtErrors, crtErrno, defaultStatus);
}
