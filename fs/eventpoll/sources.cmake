# epoll: instances, registrations on the watched files' wait queues and the loop checks.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/eventpoll.cpp
	${CMAKE_CURRENT_LIST_DIR}/loop_check.cpp
	${CMAKE_CURRENT_LIST_DIR}/nested_calls.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/eventpoll_bench.cpp)
