/*
 * Turns a Windows error code into one of this program's status numbers by a linear search through
 * a fixed table.
 */
#include "ods/dd/exc/result_mapping.h"

namespace {

struct Mapping {
  uint32_t error;
  uint32_t status;
};

const Mapping kWin32[] = {
    {0, 122},     {1, 3041},    {2, 16},      {3, 126},     {4, 3019},   {5, 3024},    {65, 3024},
    {6, 3021},    {130, 3021},  {13, 3040},   {18, 2},      {234, 2},    {259, 2},     {21, 3054},
    {23, 3163},   {32, 3013},   {33, 3013},   {38, 3003},   {80, 3012},  {183, 3012},  {87, 3022},
    {112, 3026},  {120, 3168},  {123, 3011},  {144, 3011},  {282, 3038}, {1005, 3052}, {1058, 155},
    {1117, 3163}, {1224, 3013}, {1307, 3024}, {1314, 3024}, {1392, 22},  {1759, 3168},
};

}  // namespace

uint32_t Ex2MapWin32Error(uint32_t error, uint32_t fallback) {
  for (const Mapping& mapping : kWin32)
    if (mapping.error == error) return mapping.status;
  // Reached only by an error absent from the table: a fallback of 36 gives 36 and a fallback of 0
  // gives 3028, so an unmapped error never comes back as 0.
  return fallback ? fallback : 3028;
}
