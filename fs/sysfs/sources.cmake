# Sources of fs/sysfs: the file system and its hierarchy (mount), kobject directories,
# attribute files, groups and links.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/mount.cpp
	${CMAKE_CURRENT_LIST_DIR}/dir.cpp
	${CMAKE_CURRENT_LIST_DIR}/file.cpp
	${CMAKE_CURRENT_LIST_DIR}/group.cpp
	${CMAKE_CURRENT_LIST_DIR}/symlink.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/sysfs_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/misuse_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/file_bench.cpp
)
