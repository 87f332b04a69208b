# Network drivers: the loopback device, the probe of old-style Ethernet units and the board
# descriptions of MDIO and I2C devices.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/loopback.cpp
	${CMAKE_CURRENT_LIST_DIR}/legacy_probe.cpp
	${CMAKE_CURRENT_LIST_DIR}/board_info.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/board_info_test.cpp)
