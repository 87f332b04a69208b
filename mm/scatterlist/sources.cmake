# scatterlist: buffers scattered over pages as lists of entries, their walks and copies
# (portable: also built into host tests), and a kfifo's spans as such lists.
set(scatterlist_sources
	${CMAKE_CURRENT_LIST_DIR}/scatterlist.cpp
	${CMAKE_CURRENT_LIST_DIR}/sg_copy.cpp
	${CMAKE_CURRENT_LIST_DIR}/sg_iter.cpp
)
list(APPEND kernel_sources
	${scatterlist_sources}
	${CMAKE_CURRENT_LIST_DIR}/kfifo_dma.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/scatterlist_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/kfifo_dma_test.cpp
)
