# The catalogues that ship, and what `cmake --install` puts where: the
# program, its catalogues, the desktop entry, the icons, the AppStream
# metainfo, the manual page, the copyright file and the changelog.
# Included at the end of the top-level CMakeLists.txt.
include(GNUInstallDirs)

option(KALIMBOR_INSTALL_DOCS "Install the copyright file and the changelog (a Debian package installs its own)" ON)

set(KALIMBOR_APP_ID sk.kalimbor.kalimbor)
# The program finds its catalogues from its own directory: "locale" beside
# it (the build tree) and "../share/kalimbor/locale" (an installed copy).
set(KALIMBOR_LOCALE_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/kalimbor/locale)
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(WARNING "The installed program looks for its catalogues in ../share/kalimbor/locale from its own "
                  "directory; with CMAKE_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR} and "
                  "CMAKE_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR} it will not find them.")
endif()

# Both domains from one .po file per language, built beside the executable
# so the build tree runs translated too. msgfmt --check fails the build on a
# broken .po.
find_program(KALIMBOR_MSGFMT msgfmt REQUIRED)
get_target_property(kalimbor_output_dir kalimbor RUNTIME_OUTPUT_DIRECTORY)
if(NOT kalimbor_output_dir)
  set(kalimbor_output_dir ${CMAKE_CURRENT_BINARY_DIR})
endif()
set(kalimbor_catalogues)
foreach(language IN LISTS KALIMBOR_LANGUAGES)
  set(po ${CMAKE_CURRENT_SOURCE_DIR}/po/${language}.po)
  set(dir ${kalimbor_output_dir}/locale/${language}/LC_MESSAGES)
  foreach(domain default cport)
    add_custom_command(OUTPUT ${dir}/${domain}.mo
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                       COMMAND ${KALIMBOR_MSGFMT} --check -o ${dir}/${domain}.mo ${po}
                       DEPENDS ${po}
                       COMMENT "Building the ${language} catalogue of the domain ${domain}"
                       VERBATIM)
    list(APPEND kalimbor_catalogues ${dir}/${domain}.mo)
  endforeach()
  install(FILES ${dir}/default.mo ${dir}/cport.mo DESTINATION ${KALIMBOR_LOCALE_INSTALL_DIR}/${language}/LC_MESSAGES)
endforeach()
add_custom_target(kalimbor_catalogues ALL DEPENDS ${kalimbor_catalogues})
# Building the program alone (scripts/run) brings its catalogues too.
add_dependencies(kalimbor kalimbor_catalogues)

install(TARGETS kalimbor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Found from the program's own directory as ../lib/kalimbor, as the
# catalogues are: a private directory, not the system's library path.
install(TARGETS kalimbor_window_module kalimbor_mqtt_module LIBRARY DESTINATION lib/kalimbor)
install(FILES data/${KALIMBOR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${KALIMBOR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 64 128 256)
  install(FILES data/icons/${size}x${size}/${KALIMBOR_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES data/icons/${KALIMBOR_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES doc/kalimbor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The service that holds a display's port without a window, as a template
# whose instance names the port; systemd looks in <prefix>/lib/systemd/system
# for /usr and /usr/local alike. Made as it is installed, so that it names
# the program where the install puts it: `cmake --install --prefix` need
# not be the prefix the build was configured with. Each prefix's unit is
# made in a directory of its own.
install(CODE "
  if(IS_ABSOLUTE [[${CMAKE_INSTALL_BINDIR}]])
    set(KALIMBOR_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
  else()
    set(KALIMBOR_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  endif()
  string(MD5 kalimbor_prefix_tag \"\${CMAKE_INSTALL_PREFIX}\")
  set(kalimbor_unit [[${CMAKE_CURRENT_BINARY_DIR}/unit]])
  string(APPEND kalimbor_unit \"/\${kalimbor_prefix_tag}/kalimbor@.service\")
  configure_file([[${CMAKE_CURRENT_SOURCE_DIR}/data/kalimbor@.service.in]] \"\${kalimbor_unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE FILES \"\${kalimbor_unit}\")
")
if(KALIMBOR_INSTALL_DOCS)
  install(FILES debian/copyright debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
