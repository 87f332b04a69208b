# Futexes: identities and buckets, wait and wake, wake-op, requeue, priority inheritance,
# robust lists and the system calls.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/user_word.cpp
	${CMAKE_CURRENT_LIST_DIR}/ident.cpp
	${CMAKE_CURRENT_LIST_DIR}/wait_wake.cpp
	${CMAKE_CURRENT_LIST_DIR}/wake_op.cpp
	${CMAKE_CURRENT_LIST_DIR}/requeue.cpp
	${CMAKE_CURRENT_LIST_DIR}/pi.cpp
	${CMAKE_CURRENT_LIST_DIR}/robust.cpp
	${CMAKE_CURRENT_LIST_DIR}/syscall.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/futex_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/futex_bench.cpp)
