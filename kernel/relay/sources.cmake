# Relay channels: the channel and its buffer, the read positions, the buffer's file and its
# splice into pipes. Kernel image only (the file and mapping paths are the kernel's).
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/channel.cpp
	${CMAKE_CURRENT_LIST_DIR}/read_position.cpp
	${CMAKE_CURRENT_LIST_DIR}/buffer_file.cpp
	${CMAKE_CURRENT_LIST_DIR}/splice.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/relay_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/relay_bench.cpp
)
