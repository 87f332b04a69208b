# Mapped areas of process address spaces: the area tree and cache, the mmap family, heap
# and stack growth, committed memory and the address-space references of tasks, borrowed
# address spaces included.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/init_mm.cpp
	${CMAKE_CURRENT_LIST_DIR}/area_tree.cpp
	${CMAKE_CURRENT_LIST_DIR}/area_cache.cpp
	${CMAKE_CURRENT_LIST_DIR}/file_area_tree.cpp
	${CMAKE_CURRENT_LIST_DIR}/vma_reshape.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_prot.cpp
	${CMAKE_CURRENT_LIST_DIR}/commit.cpp
	${CMAKE_CURRENT_LIST_DIR}/mmap.cpp
	${CMAKE_CURRENT_LIST_DIR}/munmap.cpp
	${CMAKE_CURRENT_LIST_DIR}/brk.cpp
	${CMAKE_CURRENT_LIST_DIR}/stack.cpp
	${CMAKE_CURRENT_LIST_DIR}/address_space.cpp
	${CMAKE_CURRENT_LIST_DIR}/use_mm.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel_pages.cpp
	${CMAKE_CURRENT_LIST_DIR}/single_user.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/mmap_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/kernel_callers_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/single_user_test.cpp
)
