# kalimbor_msi(TARGET NAME OUTPUT FILE CONSOLE PROGRAM [WINDOW PROGRAM]
#              ICON FILE CATALOGUES DIR LANGUAGES LANGUAGE...)
#
# The Windows installer as a target: its .wxs made from
# data/windows/kalimbor.wxs.in with the files the build made (the console
# program, the window's program when there is one, with the Start menu's
# shortcut "Kalimbor" to it, and each language's catalogues under
# locale\), the programs stripped of their line tables, then built by
# wixl into OUTPUT with the project's version. A
# program is one more line here; each file is a component of its own, with
# a GUID made from its place, so that it stays the same from one version
# to the next.
find_program(KALIMBOR_WIXL wixl REQUIRED)

# Name-based UUIDs of the components: this namespace and the file's place.
set(KALIMBOR_MSI_NAMESPACE 974E65CD-3D81-4FB8-859B-2E0F6E4595BF)

function(kalimbor_msi_component id place source name out_files out_components)
  string(UUID guid NAMESPACE ${KALIMBOR_MSI_NAMESPACE} NAME "${place}" TYPE SHA1 UPPER)
  set(${out_files} "${${out_files}}<Component Id=\"${id}\" Guid=\"${guid}\" Win64=\"yes\"><File Id=\"${id}\" Name=\"${name}\" Source=\"${source}\" KeyPath=\"yes\"/></Component>\n" PARENT_SCOPE)
  set(${out_components} "${${out_components}}      <ComponentRef Id=\"${id}\"/>\n" PARENT_SCOPE)
endfunction()

# A program as it ships: stripped of the build's line tables, under the
# name it is installed as, in TARGET's own folder; its path relative to the
# top of the build tree (wixl takes only paths relative to the .wxs, which
# lies there) into `out`.
function(kalimbor_msi_program msi target name out)
  set(shipped ${PROJECT_BINARY_DIR}/${msi}-files/${name})
  add_custom_command(OUTPUT ${shipped}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/${msi}-files
                     COMMAND ${CMAKE_STRIP} -o ${shipped} $<TARGET_FILE:${target}>
                     DEPENDS ${target}
                     COMMENT "Stripping ${name} for the installer"
                     VERBATIM)
  file(RELATIVE_PATH relative ${PROJECT_BINARY_DIR} ${shipped})
  set(${out} ${relative} PARENT_SCOPE)
endfunction()

function(kalimbor_msi)
  cmake_parse_arguments(M "" "TARGET;OUTPUT;CONSOLE;WINDOW;ICON;CATALOGUES" "LANGUAGES" ${ARGN})
  set(files)
  set(components)
  kalimbor_msi_program(${M_TARGET} ${M_CONSOLE} kalimbor.exe console)
  kalimbor_msi_component(ConsoleProgram "kalimbor.exe" ${console} kalimbor.exe files components)
  set(menu)
  set(depends ${PROJECT_BINARY_DIR}/${console})
  if(M_WINDOW)
    kalimbor_msi_program(${M_TARGET} ${M_WINDOW} kalimborw.exe window)
    kalimbor_msi_component(WindowProgram "kalimborw.exe" ${window} kalimborw.exe files components)
    string(UUID guid NAMESPACE ${KALIMBOR_MSI_NAMESPACE} NAME "shortcut:Kalimbor" TYPE SHA1 UPPER)
    # A shortcut's component keeps a value of the registry as its key path,
    # gone with it.
    set(menu "      <Directory Id=\"ProgramMenuFolder\">
        <Component Id=\"Shortcut\" Guid=\"${guid}\" Win64=\"yes\">
          <Shortcut Id=\"KalimborShortcut\" Name=\"Kalimbor\" Description=\"Text na zákaznícky displej\"
                    Target=\"[INSTALLDIR]kalimborw.exe\" WorkingDirectory=\"INSTALLDIR\" Icon=\"kalimbor.ico\"/>
          <RegistryValue Root=\"HKLM\" Key=\"Software\\Kalimbor\" Name=\"shortcut\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/>
        </Component>
      </Directory>")
    string(APPEND components "      <ComponentRef Id=\"Shortcut\"/>\n")
    list(APPEND depends ${PROJECT_BINARY_DIR}/${window})
  endif()
  set(catalogues)
  string(APPEND files "<Directory Id=\"Locale\" Name=\"locale\">\n")
  foreach(language IN LISTS M_LANGUAGES)
    string(APPEND files "<Directory Id=\"Locale_${language}\" Name=\"${language}\"><Directory Id=\"Locale_${language}_Messages\" Name=\"LC_MESSAGES\">\n")
    foreach(domain default cport)
      set(mo ${M_CATALOGUES}/${language}/LC_MESSAGES/${domain}.mo)
      file(RELATIVE_PATH source ${PROJECT_BINARY_DIR} ${mo})
      kalimbor_msi_component(Catalogue_${language}_${domain} "locale/${language}/LC_MESSAGES/${domain}.mo" ${source}
                             ${domain}.mo files components)
      list(APPEND catalogues ${mo})
    endforeach()
    string(APPEND files "</Directory></Directory>\n")
  endforeach()
  string(APPEND files "</Directory>")

  set(KALIMBOR_MSI_FILES "${files}")
  set(KALIMBOR_MSI_MENU "${menu}")
  set(KALIMBOR_MSI_COMPONENTS "${components}")
  file(RELATIVE_PATH KALIMBOR_MSI_ICON ${PROJECT_BINARY_DIR} ${M_ICON})
  set(wxs ${PROJECT_BINARY_DIR}/${M_TARGET}.wxs)
  set(KALIMBOR_MSI_WXS ${wxs})
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/kalimbor.wxs.in ${wxs} @ONLY)
  add_custom_command(OUTPUT ${M_OUTPUT}
                     COMMAND ${KALIMBOR_WIXL} -a x64 -D Version=${PROJECT_VERSION} -o ${M_OUTPUT}.part ${wxs}
                     COMMAND ${CMAKE_COMMAND} -E rename ${M_OUTPUT}.part ${M_OUTPUT}
                     DEPENDS ${wxs} ${depends} ${catalogues} ${M_ICON}
                     WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                     COMMENT "Building the installer ${M_OUTPUT}"
                     VERBATIM)
  add_custom_target(${M_TARGET} ALL DEPENDS ${M_OUTPUT})
endfunction()
