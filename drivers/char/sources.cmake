# Character devices.
# The memory devices of major 1 and the misc devices of major 10.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/mem.cpp
	${CMAKE_CURRENT_LIST_DIR}/misc.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/misc_test.cpp)
# The entropy pools and the random devices, and the pool's reseeds of the library's
# pseudo-random generators.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/random_pool.cpp
	${CMAKE_CURRENT_LIST_DIR}/random_dev.cpp
	${CMAKE_CURRENT_LIST_DIR}/prandom_reseed.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/prandom_reseed_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/random_pool_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/random_dev_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/random_bench.cpp)
# The hardware RNG core.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/hw_random/core.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/hw_random/core_test.cpp)
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/random_disk.cpp)
