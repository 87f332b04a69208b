# IPv4 core: the INET family and start-up, receive and local delivery, forwarding, the output
# path and IP options.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/af_inet.cpp
	${CMAKE_CURRENT_LIST_DIR}/af_inet_stream.cpp
	${CMAKE_CURRENT_LIST_DIR}/af_inet_switch.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_ctl_reply.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_forward.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_input.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_options.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_output.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_protocol.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipv4_mib.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ip_forward_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_forward_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_input_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_options_test.cpp)
# The test cases run once: compiled for size, they leave the test image's memory to the cases
# that measure it.
set_property(SOURCE
	${CMAKE_CURRENT_LIST_DIR}/ip_forward_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_input_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_options_test.cpp
	APPEND PROPERTY COMPILE_OPTIONS -Os)
