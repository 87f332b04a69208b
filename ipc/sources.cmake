# System V IPC: the registries and the ipc(2) call, message queues, semaphores with undo,
# shared memory.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/msg.cpp
	${CMAKE_CURRENT_LIST_DIR}/namespace.cpp
	${CMAKE_CURRENT_LIST_DIR}/registry.cpp
	${CMAKE_CURRENT_LIST_DIR}/sem.cpp
	${CMAKE_CURRENT_LIST_DIR}/sem_undo.cpp
	${CMAKE_CURRENT_LIST_DIR}/shm.cpp
	${CMAKE_CURRENT_LIST_DIR}/syscall.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/sysv_ipc_bench.cpp)
