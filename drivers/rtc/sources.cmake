# Sources of drivers/rtc: calendar conversions for clock drivers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/rtc_lib.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/rtc_lib_test.cpp)
