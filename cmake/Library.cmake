# kalimbor_layout(TARGET FOLDER)
#
# Writes what the build lets TARGET, built of src/FOLDER, see: the folder,
# then each include directory its compiler gets, its own and those of what
# it links, as layout/TARGET.txt in the build tree. scripts/check-layout
# reads these, so that the build's links are the one graph of the rooms.
function(kalimbor_layout target folder)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/layout/${target}.txt
       CONTENT "folder ${folder}\n$<$<BOOL:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>>:sees $<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\nsees >\n>")
endfunction()

# kalimbor_library(TARGET FOLDER SOURCES ... [PUBLIC libs...] [PRIVATE libs...])
#
# One folder of src/ as one static library. Its include directory holds its
# own headers and nothing else, as links under the folder's name
# ("comm/posix/tty_comm.h"), so the compiler itself refuses an include of a
# library the folder does not link: src/ is on no include path.
function(kalimbor_library target folder)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${target} STATIC ${L_SOURCES})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  kalimbor_warnings(${target})
  kalimbor_code_size(${target})
  kalimbor_layout(${target} ${folder})
endfunction()
