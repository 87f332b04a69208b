# Networking: the BSD socket layer (sockfs and its files, the family table, the kernel's own
# socket calls, notification), the socket system calls, and the stub of busy polling.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/socket/socket_init.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/sockfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/socket.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/socket_file.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/socket_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/socket_async.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/socket_kernel.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/socket_no_ops.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/socket_address.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/socket_calls.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/socket_msg_calls.cpp
	${CMAKE_CURRENT_LIST_DIR}/busy_poll_none.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/socket/socket_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/socket_bench.cpp)
