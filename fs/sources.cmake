# The file-system core: the dentry and inode caches, superblocks and file-system types, the
# simple file-system library with anonymous inodes, and ramfs.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/dcache.cpp
	${CMAKE_CURRENT_LIST_DIR}/dcache_reclaim.cpp
	${CMAKE_CURRENT_LIST_DIR}/dcache_setup.cpp
	${CMAKE_CURRENT_LIST_DIR}/vfs_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/inode.cpp
	${CMAKE_CURRENT_LIST_DIR}/inode_attr.cpp
	${CMAKE_CURRENT_LIST_DIR}/bad_inode.cpp
	${CMAKE_CURRENT_LIST_DIR}/filesystems.cpp
	${CMAKE_CURRENT_LIST_DIR}/super.cpp
	${CMAKE_CURRENT_LIST_DIR}/libfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/libfs_buffers.cpp
	${CMAKE_CURRENT_LIST_DIR}/anon_inodes.cpp
	${CMAKE_CURRENT_LIST_DIR}/file_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/fdtable.cpp
	${CMAKE_CURRENT_LIST_DIR}/open.cpp
	${CMAKE_CURRENT_LIST_DIR}/read_write.cpp
	${CMAKE_CURRENT_LIST_DIR}/fs_struct.cpp
	${CMAKE_CURRENT_LIST_DIR}/sync.cpp
	${CMAKE_CURRENT_LIST_DIR}/ramfs/inode.cpp
	${CMAKE_CURRENT_LIST_DIR}/dcache_move.cpp
	${CMAKE_CURRENT_LIST_DIR}/mount.cpp
	${CMAKE_CURRENT_LIST_DIR}/path.cpp
	${CMAKE_CURRENT_LIST_DIR}/path_name.cpp
	${CMAKE_CURRENT_LIST_DIR}/namei_permission.cpp
	${CMAKE_CURRENT_LIST_DIR}/namei_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/namei_walk.cpp
	${CMAKE_CURRENT_LIST_DIR}/name_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/rename.cpp
	${CMAKE_CURRENT_LIST_DIR}/name_syscalls.cpp
	${CMAKE_CURRENT_LIST_DIR}/readlink.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/dcache_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/inode_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/super_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/libfs_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/fdtable_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/open_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/read_write_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/fs_struct_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ramfs/ramfs_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/dcache_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/read_write_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/namei_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/name_ops_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/namei_bench.cpp)
