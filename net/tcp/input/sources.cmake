# TCP receive side: the state machine, option parsing and the PAWS test, ACK processing,
# RTT and RTO, receive queueing, ACK timing and buffer tuning.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_ack.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ack_timing.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_buffers.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_challenge_ack.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_clean_rtx.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_collapse.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_data_queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_ofo_queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_options.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_rcv_established.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_rcv_mem.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_rcv_state.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_rtt.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_validate.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_input_test.cpp)
