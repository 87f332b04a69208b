# Power management: PM QoS requests and the power-off key.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/qos.cpp
	${CMAKE_CURRENT_LIST_DIR}/qos_dev.cpp
	${CMAKE_CURRENT_LIST_DIR}/poweroff.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/qos_test.cpp)
