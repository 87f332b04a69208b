# Packet sockets: the family and its socks, the protocol hook with binding and device
# events, receive and send of whole frames or payloads, the options and the membership
# list, the mapped rings and fan-out groups, and the namespace's list with /proc/net/packet.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/af_packet.cpp
	${CMAKE_CURRENT_LIST_DIR}/packet_bind.cpp
	${CMAKE_CURRENT_LIST_DIR}/packet_recv.cpp
	${CMAKE_CURRENT_LIST_DIR}/packet_send.cpp
	${CMAKE_CURRENT_LIST_DIR}/packet_tx_ring.cpp
	${CMAKE_CURRENT_LIST_DIR}/packet_options.cpp
	${CMAKE_CURRENT_LIST_DIR}/packet_ring.cpp
	${CMAKE_CURRENT_LIST_DIR}/packet_fanout.cpp
	${CMAKE_CURRENT_LIST_DIR}/packet_proc.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/packet_program_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/packet_bench.cpp)
