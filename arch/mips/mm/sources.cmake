# MIPS memory: caches, TLB, the micro-assembler and the page routines it writes, DMA
# memory, device mappings and the architecture's memory helpers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/cache/cache_probe.cpp
	${CMAKE_CURRENT_LIST_DIR}/cache/cache_hooks.cpp
	${CMAKE_CURRENT_LIST_DIR}/cache/cache_colour.cpp
	${CMAKE_CURRENT_LIST_DIR}/tlb.cpp
	${CMAKE_CURRENT_LIST_DIR}/gup_fast.cpp
	${CMAKE_CURRENT_LIST_DIR}/tlbex.cpp
	${CMAKE_CURRENT_LIST_DIR}/tlbex_space.S
	${CMAKE_CURRENT_LIST_DIR}/fault.cpp
	${CMAKE_CURRENT_LIST_DIR}/extable.cpp
	${CMAKE_CURRENT_LIST_DIR}/uasm.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_space.S
	${CMAKE_CURRENT_LIST_DIR}/page_routines.cpp
	${CMAKE_CURRENT_LIST_DIR}/pgtable.cpp
	${CMAKE_CURRENT_LIST_DIR}/dma.cpp
	${CMAKE_CURRENT_LIST_DIR}/ioremap.cpp
	${CMAKE_CURRENT_LIST_DIR}/mmap_layout.cpp
	${CMAKE_CURRENT_LIST_DIR}/init.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/uasm_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tlb_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/tlbex_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/gup_fast_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/fault_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/extable_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/cache/cache_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_routines_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/dma_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/mmap_layout_test.cpp)
