# The network core: socket buffers (allocation and release, the page-fragment cache, their
# geometry and copies, walkers and checksums, splicing, queues and error reports).
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/skbuff_alloc.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_frag.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff_data.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff_copy.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff_walk.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff_csum_setup.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff_splice.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff_report.cpp
	${CMAKE_CURRENT_LIST_DIR}/skb_queue.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/skbuff_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff_bench.cpp)
