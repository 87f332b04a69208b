# percpu: the per-CPU area allocator.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/percpu_chunk.cpp
	${CMAKE_CURRENT_LIST_DIR}/percpu_layout.cpp
	${CMAKE_CURRENT_LIST_DIR}/percpu.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/percpu_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/percpu_bench.cpp
)
