# File-change notification: the core (groups, marks, queues, delivery and the VFS hooks)
# and inotify, its user interface.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/fsnotify.cpp
	${CMAKE_CURRENT_LIST_DIR}/fsnotify_hooks.cpp
	${CMAKE_CURRENT_LIST_DIR}/group.cpp
	${CMAKE_CURRENT_LIST_DIR}/mark.cpp
	${CMAKE_CURRENT_LIST_DIR}/notification.cpp
	${CMAKE_CURRENT_LIST_DIR}/inotify/inotify_fsnotify.cpp
	${CMAKE_CURRENT_LIST_DIR}/inotify/inotify_user.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/mark_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/notify_program_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/inotify_bench.cpp)
