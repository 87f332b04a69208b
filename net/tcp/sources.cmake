# TCP: the connection record and its life cycle, start-up sizing, the congestion-control
# registry with Reno, and the /proc/net/tcp listing with the per-namespace set-up.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_boot.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_close.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_cong.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_reno.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_sock_init.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_state.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_cong_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_life_test.cpp)
