# Neighbour discovery: message formats and options, the IPv6 neighbour table and the next
# hop of output, sending and receiving each message.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ndisc_na_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/ndisc_ns_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/ndisc_options.cpp
	${CMAKE_CURRENT_LIST_DIR}/ndisc_output.cpp
	${CMAKE_CURRENT_LIST_DIR}/ndisc_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/ndisc_redirect_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/ndisc_redirect_send.cpp
	${CMAKE_CURRENT_LIST_DIR}/ndisc_router.cpp
	${CMAKE_CURRENT_LIST_DIR}/ndisc_send.cpp
	${CMAKE_CURRENT_LIST_DIR}/ndisc_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/ndisc_table.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ndisc_test.cpp)
