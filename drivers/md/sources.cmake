# Sources of drivers/md: the device-mapper's object release.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/dm_builtin.cpp)
