# The telnet and COM-PORT client fed servers' byte streams, friendly and
# hostile, and the names of network ports.
kalimbor_test(telnet_test SOURCES telnet_test.cpp LIBS kalimbor_comm_net)
# The network backend against listeners of the test's own on 127.0.0.1.
kalimbor_test(network_port_test SOURCES network_port_test.cpp LIBS kalimbor_comm_net)
