# TCP's sending side: segments and options, the send queue, retransmission, control
# segments and the timers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_control.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_connect.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_keepalive.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_mss.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_mtu_probe.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_option_bytes.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_option_choice.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_transmit.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_probe.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_push.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_release.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_retransmit.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_small_queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_split.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_timer.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_window.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_output_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_output_bench.cpp)
