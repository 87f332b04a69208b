# Sources of fs/kernfs: the node tree (dir, dir_remove), inodes and extended attributes,
# directory operations, open files, notification, symlinks and mounting.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/dir.cpp
	${CMAKE_CURRENT_LIST_DIR}/dir_remove.cpp
	${CMAKE_CURRENT_LIST_DIR}/dir_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/inode.cpp
	${CMAKE_CURRENT_LIST_DIR}/xattr.cpp
	${CMAKE_CURRENT_LIST_DIR}/file.cpp
	${CMAKE_CURRENT_LIST_DIR}/notify.cpp
	${CMAKE_CURRENT_LIST_DIR}/symlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/mount.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/kernfs_test.cpp
)
