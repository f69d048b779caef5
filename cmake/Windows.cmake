# The Windows build, included by the top-level CMakeLists.txt when it is
# cross-built with MinGW-w64 (cmake/toolchains/mingw-w64-x86_64.cmake,
# scripts/windows): the rooms that build for Windows so far, and their
# tests, which run under Wine (tests/support/wine). No Qt: Debian has none
# for MinGW.
if(KALIMBOR_SANITIZE)
  message(FATAL_ERROR "MinGW-w64 has no sanitizers: configure the Windows build without KALIMBOR_SANITIZE")
endif()

# Windows 10 and later. The wide-character API throughout, so that no ANSI
# code page is assumed.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

add_subdirectory(src/base)
add_subdirectory(src/wire)
add_subdirectory(src/catalogue)
add_subdirectory(src/comm)
add_subdirectory(src/serial)
add_subdirectory(src/ports)
add_subdirectory(src/holder)

if(KALIMBOR_TESTS)
  enable_testing()
  add_subdirectory(tests/support/wine)
  add_subdirectory(tests/base)
  add_subdirectory(tests/comm/win32)
  add_subdirectory(tests/comm/platform)
  add_subdirectory(tests/comm/net)
  add_subdirectory(tests/serial)
  add_subdirectory(tests/catalogue)
  add_subdirectory(tests/holder)
endif()
