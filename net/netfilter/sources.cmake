# Netfilter: the hook registry and its traversal, the families' helper tables, socket-option
# ranges, the connection-tracking operations, logging (registry, buffer, /proc file and
# settings) and packet queueing; the start-up the socket layer calls. The test image adds
# the test components (a hook that gives the verdicts a case sets, a logger and a queue
# backend) and the cases that drive them.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/netfilter_init.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_hooks.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_afinfo.cpp
	${CMAKE_CURRENT_LIST_DIR}/skb_make_writable.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_sockopt.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_conntrack_hooks.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_log.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_log_buf.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_log_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_queue.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/nf_test_hooks.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_test_logger.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_test_queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_hooks_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_queue_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_sockopt_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/nf_log_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/netfilter_bench.cpp)
