# Sources of drivers/gpio: the GPIO core, its debugfs dump, the sysfs interface, managed
# claims.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/gpiolib.cpp
	${CMAKE_CURRENT_LIST_DIR}/gpiolib_legacy.cpp
	${CMAKE_CURRENT_LIST_DIR}/gpiolib_debugfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/gpiolib_sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/devres.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/gpiolib_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/gpiolib_sysfs_test.cpp)
