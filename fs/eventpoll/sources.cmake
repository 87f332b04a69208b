# epoll: instances, registrations on the watched files' wait queues and the loop checks.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/eventpoll.cpp)
