# Writeback and readahead: backing devices and congestion, dirty-page accounting and page
# writeback, the dirty thresholds and the throttling of dirtiers, and the readahead window.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/backing_dev.cpp
	${CMAKE_CURRENT_LIST_DIR}/bdi_attrs.cpp
	${CMAKE_CURRENT_LIST_DIR}/bdi_sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/congestion.cpp
	${CMAKE_CURRENT_LIST_DIR}/dirty_limits.cpp
	${CMAKE_CURRENT_LIST_DIR}/dirty_throttle.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_dirty.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_writeback.cpp
	${CMAKE_CURRENT_LIST_DIR}/readahead.cpp
	${CMAKE_CURRENT_LIST_DIR}/readahead_syscall.cpp
	${CMAKE_CURRENT_LIST_DIR}/write_cache_pages.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/backing_dev_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/dirty_limits_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/dirty_throttle_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/readahead_program_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/readahead_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/writeback_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/writeback_test.cpp
)
