# Multicast group membership with source filters, and the IGMP host.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/igmp_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/igmp_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/igmp_report.cpp
	${CMAKE_CURRENT_LIST_DIR}/igmp_timer.cpp
	${CMAKE_CURRENT_LIST_DIR}/mc_group.cpp
	${CMAKE_CURRENT_LIST_DIR}/mc_socket.cpp)
