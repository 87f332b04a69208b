# Sources of drivers/watchdog: the watchdog core and its device files.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/watchdog_core.cpp
	${CMAKE_CURRENT_LIST_DIR}/watchdog_dev.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/watchdog_test.cpp)
