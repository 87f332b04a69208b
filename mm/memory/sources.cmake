# memory: page tables and page faults of user address spaces, page-table ranges, and the
# calls that change or inspect existing mappings.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/pte.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/fault.cpp
	${CMAKE_CURRENT_LIST_DIR}/teardown_batch.cpp
	${CMAKE_CURRENT_LIST_DIR}/zap.cpp
	${CMAKE_CURRENT_LIST_DIR}/fork_copy.cpp
	${CMAKE_CURRENT_LIST_DIR}/insert.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/fault_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/fault_bench.cpp
)
