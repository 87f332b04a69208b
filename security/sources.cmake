# The capability model.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/commoncap.cpp
	${CMAKE_CURRENT_LIST_DIR}/pointer_hiding.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/commoncap_test.cpp)
