# IPv4's segmentation and receive offloads: the ports UDP encapsulations claim.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/udp_offload_ports.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/udp_offload_ports_test.cpp)
