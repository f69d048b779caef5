# The telnet and COM-PORT client fed servers' byte streams, friendly and
# hostile, and the names of network ports.
kalimbor_test(telnet_test SOURCES telnet_test.cpp LIBS kalimbor_comm_net kalimbor_comm_platform)
# The network backend against listeners of the test's own on 127.0.0.1.
kalimbor_test(network_port_test SOURCES network_port_test.cpp LIBS kalimbor_comm_net)

# Debian's ser2net, started by the tests on 127.0.0.1, serving a
# pseudo-terminal that the modem-line library lends its lines.
find_program(KALIMBOR_SER2NET ser2net PATHS /usr/sbin REQUIRED)
add_library(kalimbor_ser2net STATIC support/ser2net.cpp)
target_include_directories(kalimbor_ser2net PUBLIC .)
target_link_libraries(kalimbor_ser2net PUBLIC kalimbor_base)
target_compile_definitions(kalimbor_ser2net PRIVATE KALIMBOR_SER2NET="${KALIMBOR_SER2NET}")
kalimbor_warnings(kalimbor_ser2net)

kalimbor_test(ser2net_window_test GUI SOURCES ser2net_window_test.cpp
              LIBS kalimbor_comm_platform kalimbor_ser2net kalimbor_pty kalimbor_modem_lines)
target_compile_definitions(ser2net_window_test PRIVATE
                           KALIMBOR_MODEM_LINES_LIBRARY="$<TARGET_FILE:kalimbor_modem_lines>")

# The real program on a display behind ser2net, in its own X server.
add_test(NAME network_port_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/network_port_under_xvfb.sh $<TARGET_FILE:kalimbor>
                 $<TARGET_FILE:modem_line_device> $<TARGET_FILE:kalimbor_modem_lines> ${KALIMBOR_SER2NET})
set_tests_properties(network_port_under_xvfb PROPERTIES ENVIRONMENT "${KALIMBOR_SANITIZER_ENV}" TIMEOUT 300)
