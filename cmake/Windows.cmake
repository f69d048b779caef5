# The Windows build, included by the top-level CMakeLists.txt when it is
# cross-built with MinGW-w64 (cmake/toolchains/mingw-w64-x86_64.cmake,
# scripts/windows): the rooms, the programs kalimbor.exe (the console's)
# and kalimborw.exe (the window's, on src/win32window), their catalogues,
# the installer, and their tests, which run under Wine (tests/support/wine).
# No Qt: Debian has none for MinGW.
if(KALIMBOR_SANITIZE)
  message(FATAL_ERROR "MinGW-w64 has no sanitizers: configure the Windows build without KALIMBOR_SANITIZE")
endif()

# Windows 10 and later. The wide-character API throughout, so that no ANSI
# code page is assumed.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The build's own tools, for the build machine (cmake/host-tools): the
# maker of the programs' icon.
include(ExternalProject)
set(KALIMBOR_HOST_TOOLS ${PROJECT_BINARY_DIR}/host-tools)
ExternalProject_Add(kalimbor_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/host-tools
  BINARY_DIR ${KALIMBOR_HOST_TOOLS}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKALIMBOR_WERROR=${KALIMBOR_WERROR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${KALIMBOR_HOST_TOOLS}/ico_from_png)

# The programs' icon, from the icon's PNG drawings: every size, each as the
# PNG it is.
set(KALIMBOR_ICON_FILE ${PROJECT_BINARY_DIR}/kalimbor.ico)
set(kalimbor_icon_pngs)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND kalimbor_icon_pngs ${PROJECT_SOURCE_DIR}/data/icons/${size}x${size}/sk.kalimbor.kalimbor.png)
endforeach()
add_custom_command(OUTPUT ${KALIMBOR_ICON_FILE}
                   COMMAND ${KALIMBOR_HOST_TOOLS}/ico_from_png ${KALIMBOR_ICON_FILE} ${kalimbor_icon_pngs}
                   DEPENDS ${kalimbor_icon_pngs} ${KALIMBOR_HOST_TOOLS}/ico_from_png
                   COMMENT "Making the programs' icon"
                   VERBATIM)
add_custom_target(kalimbor_icon DEPENDS ${KALIMBOR_ICON_FILE})
add_dependencies(kalimbor_icon kalimbor_host_tools)

add_subdirectory(src/base)
add_subdirectory(src/wire)
add_subdirectory(src/catalogue)
add_subdirectory(src/comm)
add_subdirectory(src/serial)
add_subdirectory(src/display)
add_subdirectory(src/ports)
add_subdirectory(src/config)
add_subdirectory(src/runtime)
add_subdirectory(src/holder)
add_subdirectory(src/mqtt)
add_subdirectory(src/cli)
# The window's model, and its Win32 front end; then the programs, the
# window's kalimborw.exe among them.
add_subdirectory(src/form)
add_subdirectory(src/win32window)
add_subdirectory(src/program)

# The catalogues beside the programs, as the installer puts them in
# locale\ beside them: msgfmt --check fails the build on a broken .po.
find_program(KALIMBOR_MSGFMT msgfmt REQUIRED)
set(KALIMBOR_CATALOGUE_DIR ${PROJECT_BINARY_DIR}/locale)
set(kalimbor_catalogues)
foreach(language IN LISTS KALIMBOR_LANGUAGES)
  set(po ${PROJECT_SOURCE_DIR}/po/${language}.po)
  set(dir ${KALIMBOR_CATALOGUE_DIR}/${language}/LC_MESSAGES)
  foreach(domain default cport)
    add_custom_command(OUTPUT ${dir}/${domain}.mo
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                       COMMAND ${KALIMBOR_MSGFMT} --check -o ${dir}/${domain}.mo ${po}
                       DEPENDS ${po}
                       COMMENT "Building the ${language} catalogue of the domain ${domain}"
                       VERBATIM)
    list(APPEND kalimbor_catalogues ${dir}/${domain}.mo)
  endforeach()
endforeach()
add_custom_target(kalimbor_catalogues ALL DEPENDS ${kalimbor_catalogues})

# The installer: dist/ gets it from scripts/windows.
include(cmake/Msi.cmake)
set(KALIMBOR_MSI ${PROJECT_BINARY_DIR}/kalimbor-${PROJECT_VERSION}-x64.msi)
# Its name, for scripts/windows, which copies it to dist/.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/installer-name CONTENT "kalimbor-${PROJECT_VERSION}-x64.msi\n")
# The window's program once it is built; without it the installer holds
# the console's program and the catalogues, and no shortcut.
set(KALIMBOR_MSI_WINDOW)
if(TARGET kalimborw)
  set(KALIMBOR_MSI_WINDOW WINDOW kalimborw)
endif()
kalimbor_msi(TARGET kalimbor_msi OUTPUT ${KALIMBOR_MSI} CONSOLE kalimbor ${KALIMBOR_MSI_WINDOW}
             ICON ${KALIMBOR_ICON_FILE} CATALOGUES ${KALIMBOR_CATALOGUE_DIR} LANGUAGES ${KALIMBOR_LANGUAGES})

if(KALIMBOR_TESTS)
  enable_testing()
  add_subdirectory(tests/support/wine)
  add_subdirectory(tests/win32window)
  add_subdirectory(tests/base)
  add_subdirectory(tests/comm/win32)
  add_subdirectory(tests/comm/platform)
  add_subdirectory(tests/comm/net)
  add_subdirectory(tests/serial)
  add_subdirectory(tests/catalogue)
  add_subdirectory(tests/holder)
  add_subdirectory(tests/display)
  add_subdirectory(tests/cli)
  add_subdirectory(tests/package)
endif()
