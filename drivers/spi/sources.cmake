# Sources of drivers/spi: the SPI bus, its masters, messages and the per-master queue.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/spi_bus.cpp
	${CMAKE_CURRENT_LIST_DIR}/spi_master.cpp
	${CMAKE_CURRENT_LIST_DIR}/spi_message.cpp
	${CMAKE_CURRENT_LIST_DIR}/spi_queue.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/spi_test.cpp)
