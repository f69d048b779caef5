# The telnet and COM-PORT client fed servers' byte streams, friendly and
# hostile, and the names of network ports.
kalimbor_test(telnet_test SOURCES telnet_test.cpp LIBS kalimbor_comm_net)
