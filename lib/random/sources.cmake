# Library: random. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/prandom.cpp
	${CMAKE_CURRENT_LIST_DIR}/uuid.cpp)
