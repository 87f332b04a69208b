# IEEE 802.2 LLC: the SAP registry, UI transmission and the receive of length-typed frames.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/llc_core.cpp
	${CMAKE_CURRENT_LIST_DIR}/llc_input.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/llc_test.cpp)
