# percpu: the per-CPU area allocator, and the per-CPU reference counts and tag pools built
# on it (portable: also built into host tests).
set(percpu_ref_sources
	${CMAKE_CURRENT_LIST_DIR}/percpu_ida.cpp
	${CMAKE_CURRENT_LIST_DIR}/percpu_refcount.cpp
)
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/percpu_chunk.cpp
	${CMAKE_CURRENT_LIST_DIR}/percpu_layout.cpp
	${CMAKE_CURRENT_LIST_DIR}/percpu.cpp
	${percpu_ref_sources}
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/percpu_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/percpu_ref_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/percpu_bench.cpp
)
