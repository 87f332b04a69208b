# ARP: IPv4 next hops on Ethernet.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/arp.cpp
	${CMAKE_CURRENT_LIST_DIR}/arp_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/arp_packet.cpp
	${CMAKE_CURRENT_LIST_DIR}/arp_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/arp_receive.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/arp_test.cpp)
