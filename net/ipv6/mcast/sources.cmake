# IPv6 multicast groups of devices: the joined list and the port filter it programs.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/group_list.cpp)
