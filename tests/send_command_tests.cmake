# Sending from scripts, with no window and no display.

# The send command on the scripted fake, beside the window's own send.
kalimbor_test(send_command_test GUI SOURCES send_command_test.cpp)
# The text rules, one table through the script's way in and the edit box.
kalimbor_test(send_command_text_test GUI SOURCES send_command_text_test.cpp)

# The real program, with no display, on a pseudo-terminal reached through
# --port and lent modem lines by the preloaded library (which also keeps
# every /dev/ttyS device out of reach).
add_test(NAME send_command_program
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/send_command_program_test.sh $<TARGET_FILE:kalimbor>
                 $<TARGET_FILE:modem_line_device> $<TARGET_FILE:kalimbor_modem_lines>)
set_tests_properties(send_command_program PROPERTIES ENVIRONMENT "${KALIMBOR_SANITIZER_ENV}" TIMEOUT 180)
