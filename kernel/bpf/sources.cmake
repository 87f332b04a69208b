# The filter machine: program records and the interpreter.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/core.cpp
	${CMAKE_CURRENT_LIST_DIR}/interpreter.cpp)
