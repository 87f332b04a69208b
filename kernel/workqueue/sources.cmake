# Work queues: pools and workers, queueing and flushing, the queues themselves.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/pool.cpp
	${CMAKE_CURRENT_LIST_DIR}/worker.cpp
	${CMAKE_CURRENT_LIST_DIR}/rescuer.cpp
	${CMAKE_CURRENT_LIST_DIR}/queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/flush.cpp
	${CMAKE_CURRENT_LIST_DIR}/workqueue.cpp
	${CMAKE_CURRENT_LIST_DIR}/workqueue_sysfs.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/workqueue_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/workqueue_bench.cpp)
