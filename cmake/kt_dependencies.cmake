# Every library the build needs, checked at configure time: a missing one
# stops here with the Debian package that provides it (scripts/install-deps
# installs them all), rather than as a missing header halfway through the
# build.
function(kt_require found what package)
  if(NOT ${found})
    message(FATAL_ERROR "${what} not found: install the Debian package ${package} "
                        "(scripts/install-deps installs every package the build needs)")
  endif()
endfunction()

find_package(OpenSSL QUIET)
kt_require(OpenSSL_FOUND "OpenSSL libcrypto" libssl-dev)
find_package(SQLite3 QUIET)
kt_require(SQLite3_FOUND "SQLite 3" libsqlite3-dev)
# Header-only.
find_path(UTFCPP_INCLUDE_DIR utf8.h PATH_SUFFIXES utf8cpp)
kt_require(UTFCPP_INCLUDE_DIR "utfcpp (utf8.h)" libutfcpp-dev)
include_directories(SYSTEM ${UTFCPP_INCLUDE_DIR})

# The GUI toolkit and the recovery wizard; Qt's tools (moc, uic, rcc) come
# with the same package.
find_package(Qt6 QUIET COMPONENTS Widgets Test)
kt_require(Qt6_FOUND "Qt 6 Widgets" qt6-base-dev)

if(KT_TESTS)
  find_package(GTest QUIET)
  kt_require(GTest_FOUND "GoogleTest and GoogleMock" "libgtest-dev libgmock-dev")
endif()

if(KT_BENCH)
  find_package(benchmark QUIET)
  kt_require(benchmark_FOUND "Google Benchmark" libbenchmark-dev)
  find_package(ZLIB QUIET)
  kt_require(ZLIB_FOUND "zlib" zlib1g-dev)
  find_library(LZ4_LIBRARY lz4)
  find_path(LZ4_INCLUDE_DIR lz4.h)
  kt_require(LZ4_LIBRARY "LZ4" liblz4-dev)
  kt_require(LZ4_INCLUDE_DIR "LZ4 (lz4.h)" liblz4-dev)
  find_library(LEVELDB_LIBRARY leveldb)
  find_path(LEVELDB_INCLUDE_DIR leveldb/db.h)
  kt_require(LEVELDB_LIBRARY "LevelDB" libleveldb-dev)
  kt_require(LEVELDB_INCLUDE_DIR "LevelDB (leveldb/db.h)" libleveldb-dev)
endif()
