# Cross-builds for 64-bit Windows on Debian with MinGW-w64 and its posix
# threads (g++-mingw-w64-x86-64-posix): std::thread and std::mutex need
# them; the win32 flavour has none. scripts/windows configures with it:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KALIMBOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KALIMBOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALIMBOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KALIMBOR_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KALIMBOR_MINGW})
# Programs of the build machine; libraries and headers of the target only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C++ and threads runtimes linked in: an .exe that needs no DLL of
# MinGW's beside it, under Wine and at a till alike.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
