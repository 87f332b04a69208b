# The overlay file system: a writable upper directory tree over a read-only lower one.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/super.cpp
	${CMAKE_CURRENT_LIST_DIR}/layers.cpp
	${CMAKE_CURRENT_LIST_DIR}/work_dir.cpp
	${CMAKE_CURRENT_LIST_DIR}/inode.cpp
	${CMAKE_CURRENT_LIST_DIR}/xattr.cpp
	${CMAKE_CURRENT_LIST_DIR}/symlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/dir_helpers.cpp
	${CMAKE_CURRENT_LIST_DIR}/dir.cpp
	${CMAKE_CURRENT_LIST_DIR}/dir_clear.cpp
	${CMAKE_CURRENT_LIST_DIR}/rename.cpp
	${CMAKE_CURRENT_LIST_DIR}/readdir.cpp
	${CMAKE_CURRENT_LIST_DIR}/copy_up.cpp)
