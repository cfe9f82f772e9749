/*
 * Checks the three mappers that turn Win32, C runtime and Winsock error numbers into the library's
 * status numbers: a number with a row gives that row's status, and one without gives back the
 * default passed as the second argument.
 */
#include "sup/winext/win_ext_error.h"

#include <gtest/gtest.h>

namespace {

TEST(SvcExtMapOsError, EveryRowAndTheDefault) {
  const struct {
    uint32_t win32;
    uint32_t status;
  } rows[] = {
      {0, 0},     {1, 105},   {2, 16},    {3, 15},    {123, 15},  {5, 99},  {65, 99},
      {1307, 99}, {1314, 99}, {6, 4},     {130, 4},   {8, 14},    {18, 64}, {19, 101},
      {21, 3054}, {112, 127}, {122, 123}, {234, 123}, {259, 164},
  };
  for (const auto& row : rows) {
    // No row expects 777, so a missing row cannot pass by way of the default.
    EXPECT_EQ(SvcExtMapOsError(row.win32, 777), row.status) << row.win32;
  }
  EXPECT_EQ(SvcExtMapOsError(0, 122), 0u);
  // The same unmapped number with two defaults shows that the default comes back as given.
  EXPECT_EQ(SvcExtMapOsError(87, 122), 122u);
  EXPECT_EQ(SvcExtMapOsError(87, 17), 17u);
  EXPECT_EQ(SvcExtMapOsError(0xFFFFFFFFu, 9), 9u);
}

TEST(SvcExtMapErrno, WindowsRuntimeNumbers) {
  const struct {
    uint32_t crt;
    uint32_t status;
  } rows[] = {
      {0, 0},     {1, 3024},  {2, 3020},  {7, 3032},  {9, 3021},  {12, 14},   {13, 3013},
      {16, 3013}, {14, 3022}, {22, 3022}, {17, 3012}, {20, 3042}, {23, 3019}, {24, 3019},
      {27, 3056}, {28, 3026}, {30, 101},  {36, 3017}, {38, 3011}, {40, 3041},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SvcExtMapErrno(row.crt, 777), row.status) << row.crt;
  }
  EXPECT_EQ(SvcExtMapErrno(35, 5), 5u);  // the host's EDEADLK is not the runtime's
}

TEST(SvcExtMapWSAError, OnlyNoBufferSpaceHasARow) {
  EXPECT_EQ(SvcExtMapWSAError(10055, 51), 123u);
  // A neighbouring number falls through to the default.
  EXPECT_EQ(SvcExtMapWSAError(10054, 51), 51u);
}

}  // namespace
