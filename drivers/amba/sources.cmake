# Sources of drivers/amba: the AMBA bus.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/bus.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/bus_test.cpp)
