# IPv4's segmentation and receive offloads: the IPv4 packet offload, TCP, UDP with the
# ports UDP encapsulations claim, and GRE.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ipv4_offload.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_offload.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_offload.cpp
	${CMAKE_CURRENT_LIST_DIR}/gre_offload.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_offload_ports.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ipv4_gso_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipv4_gro_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipv4_gre_offload_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_offload_ports_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipv4_gro_bench.cpp)
