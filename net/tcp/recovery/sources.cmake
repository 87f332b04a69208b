# TCP loss recovery: the congestion states, fast recovery with proportional rate
# reduction, early retransmission, undo, the loss state with F-RTO, the end of loss
# probes and the retransmission after a path-MTU decrease.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_cong_state.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_early_retransmit.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_frto.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_loss_probe_end.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_loss_state.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_mark_lost_from_head.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_prr.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_recovery_step.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_recovery_time.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_simple_retransmit.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_undo.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_recovery_test.cpp)
