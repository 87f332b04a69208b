# The serial core and the PL010 UART driver with its console.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/serial_core.cpp
	${CMAKE_CURRENT_LIST_DIR}/serial_settings.cpp
	${CMAKE_CURRENT_LIST_DIR}/serial_tty_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/pl010.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/serial_settings_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/pl010_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/serial_console_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/serial_ring_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/serial_suspend_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/pl010_bench.cpp)
