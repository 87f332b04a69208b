# IPv6 anycast addresses: device lists, socket joins, /proc/net/anycast6.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/anycast_device.cpp
	${CMAKE_CURRENT_LIST_DIR}/anycast_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/anycast_socket.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/anycast_test.cpp)
