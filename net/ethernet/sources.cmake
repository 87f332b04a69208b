# The Ethernet link layer: the receive classifier, link-header operations and the defaults
# and stock operations of Ethernet devices.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/eth.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/eth_test.cpp)
