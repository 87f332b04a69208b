# Sources of drivers/phy: the generic PHY class.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/phy_core.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/phy_core_test.cpp)
