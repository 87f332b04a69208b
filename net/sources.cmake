# Networking: the BSD socket layer (sockfs and its files, the family table, the kernel's own
# socket calls, notification) and the socket system calls, and what the rest of the kernel
# gets from the network layer until it is built.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/socket_init.cpp
	${CMAKE_CURRENT_LIST_DIR}/sockfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket_file.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket_async.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket_kernel.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket_no_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket_address.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket_calls.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket_msg_calls.cpp
	${CMAKE_CURRENT_LIST_DIR}/net_none.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/socket_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket_bench.cpp)
