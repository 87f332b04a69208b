# IPv6's segmentation and receive offloads: the IPv6 packet offload with the extension
# headers it steps over, TCP and UDP.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ipv6_offload.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcpv6_offload.cpp
	${CMAKE_CURRENT_LIST_DIR}/udpv6_offload.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ipv6_gso_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipv6_gro_test.cpp)
