# Sources of drivers/clk: managed clocks over the board's clock lookup.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/clk_devres.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/clk_devres_test.cpp)
