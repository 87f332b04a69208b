# Event files on the shared anonymous inode: eventfd counters, signalfd readers of the
# caller's signals, and timerfd timers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/eventfd.cpp
	${CMAKE_CURRENT_LIST_DIR}/signalfd.cpp
	${CMAKE_CURRENT_LIST_DIR}/timerfd.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/event_files_test.cpp)
