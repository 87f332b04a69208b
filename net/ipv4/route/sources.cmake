# IPv4 route decisions: input and output routes and their entries, the inet peer store and the
# identification counters.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ip_idents.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_peer.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet_peer_net.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_genid.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_boot.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_entry.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_error.cpp
	${CMAKE_CURRENT_LIST_DIR}/input_memo.cpp
	${CMAKE_CURRENT_LIST_DIR}/output_memo.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_input.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_output.cpp
	${CMAKE_CURRENT_LIST_DIR}/nexthop_exception.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_pmtu.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_redirect.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/inet_peer_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_idents_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/nexthop_exception_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_bench.cpp)
# The test cases run once: compiled for size, as net/ipv4's own.
set_property(SOURCE
	${CMAKE_CURRENT_LIST_DIR}/inet_peer_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip_idents_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/nexthop_exception_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/route_test.cpp
	APPEND PROPERTY COMPILE_OPTIONS -Os)
