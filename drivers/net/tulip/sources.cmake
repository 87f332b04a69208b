# The tulip-family Ethernet driver of the board's two controllers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/chips.cpp
	${CMAKE_CURRENT_LIST_DIR}/platform.cpp
	${CMAKE_CURRENT_LIST_DIR}/ethtool.cpp
	${CMAKE_CURRENT_LIST_DIR}/mii.cpp
	${CMAKE_CURRENT_LIST_DIR}/media.cpp
	${CMAKE_CURRENT_LIST_DIR}/open.cpp
	${CMAKE_CURRENT_LIST_DIR}/transmit.cpp
	${CMAKE_CURRENT_LIST_DIR}/interrupt.cpp
	${CMAKE_CURRENT_LIST_DIR}/poll.cpp
	${CMAKE_CURRENT_LIST_DIR}/rx_store.cpp
	${CMAKE_CURRENT_LIST_DIR}/rx_mode.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/tulip_test.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/rx_store_test.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/tulip_paths_bench.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/tulip_peer_test.cpp)
