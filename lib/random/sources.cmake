# Library: random. Portable sources (kernel image and host tests) and in-kernel cases.
list(APPEND kernel_lib_sources
	${CMAKE_CURRENT_LIST_DIR}/prandom.cpp
	${CMAKE_CURRENT_LIST_DIR}/uuid.cpp)
# The seeds over the system's life need initcalls, timers and the random pool.
list(APPEND kernel_lib_kernel_only_sources
	${CMAKE_CURRENT_LIST_DIR}/prandom_reseed.cpp)
list(APPEND kernel_lib_test_sources
	${CMAKE_CURRENT_LIST_DIR}/prandom_reseed_test.cpp)
