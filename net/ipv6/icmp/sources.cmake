# ICMPv6: receive and dispatch, echo answers, errors with their rules and rate limits, and
# the per-namespace control socket.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/icmp6.cpp
	${CMAKE_CURRENT_LIST_DIR}/icmp6_echo.cpp
	${CMAKE_CURRENT_LIST_DIR}/icmp6_limit.cpp
	${CMAKE_CURRENT_LIST_DIR}/icmp6_push.cpp
	${CMAKE_CURRENT_LIST_DIR}/icmp6_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/icmp6_send.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/icmp6_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/icmp6_test.cpp)
