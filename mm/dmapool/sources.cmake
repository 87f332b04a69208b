# dmapool: pools of small DMA-coherent blocks.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/dmapool.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/dmapool_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/dmapool_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/dmapool_test_device.cpp
)
