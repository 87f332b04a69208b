# SYN cookies: the keyed cookie value, the options carried in the SYN-ACK's time stamp, and
# the rebuilding of a request from a cookie's final ACK.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/syncookie_hash.cpp
	${CMAKE_CURRENT_LIST_DIR}/syncookie_timestamp.cpp
	${CMAKE_CURRENT_LIST_DIR}/syncookie_value.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/syncookie_test_rig.cpp
	${CMAKE_CURRENT_LIST_DIR}/syncookies_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/syncookies_test.cpp)
