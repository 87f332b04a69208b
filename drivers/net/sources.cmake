# Network drivers: the loopback device and the probe of old-style Ethernet units.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/loopback.cpp
	${CMAKE_CURRENT_LIST_DIR}/legacy_probe.cpp)
