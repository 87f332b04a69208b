# Wireless extensions: the configuration commands of wireless drivers, their events over
# routing netlink, statistics with /proc/net/wireless, spy lists and private commands.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/wext_core.cpp
	${CMAKE_CURRENT_LIST_DIR}/wext_event.cpp
	${CMAKE_CURRENT_LIST_DIR}/wext_priv.cpp
	${CMAKE_CURRENT_LIST_DIR}/wext_spy.cpp
	${CMAKE_CURRENT_LIST_DIR}/wext_stats.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/wext_dummy_test.cpp)
