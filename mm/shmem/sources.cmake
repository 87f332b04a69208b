# tmpfs: files that live only in the page cache, the "tmpfs" type and its internal mount,
# memfd files and their seals.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/shmem_options.cpp
	${CMAKE_CURRENT_LIST_DIR}/shmem_super.cpp
	${CMAKE_CURRENT_LIST_DIR}/shmem_inode.cpp
	${CMAKE_CURRENT_LIST_DIR}/shmem_symlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/shmem_page.cpp
	${CMAKE_CURRENT_LIST_DIR}/shmem_swap.cpp
	${CMAKE_CURRENT_LIST_DIR}/shmem_lock.cpp
	${CMAKE_CURRENT_LIST_DIR}/shmem_file.cpp
	${CMAKE_CURRENT_LIST_DIR}/shmem_attr.cpp
	${CMAKE_CURRENT_LIST_DIR}/shmem_xattr.cpp
	${CMAKE_CURRENT_LIST_DIR}/memfd.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/shmem_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/shmem_program_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/shmem_bench.cpp
)
