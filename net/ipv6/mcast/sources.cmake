# The IPv6 multicast listener: device groups, source filters, MLD and socket memberships.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/group_list.cpp
	${CMAKE_CURRENT_LIST_DIR}/mc6_socket.cpp
	${CMAKE_CURRENT_LIST_DIR}/mc6_sockopt.cpp
	${CMAKE_CURRENT_LIST_DIR}/mld_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/mld_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/mld_report.cpp
	${CMAKE_CURRENT_LIST_DIR}/mld_sources.cpp
	${CMAKE_CURRENT_LIST_DIR}/mld_timer.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/group_list_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/mld_report_test.cpp)
