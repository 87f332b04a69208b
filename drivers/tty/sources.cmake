# Terminals. Until the terminal layer exists, only the console device 5:1 lives here.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/console_device.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/console_device_test.cpp)
