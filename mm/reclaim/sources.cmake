# Page reclaim: shrinkers, the LRU scans of a zone, the decision on each page, direct reclaim,
# the watch on thrashing.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/shrinker.cpp
	${CMAKE_CURRENT_LIST_DIR}/lru_scan.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_decide.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_detach.cpp
	${CMAKE_CURRENT_LIST_DIR}/direct_reclaim.cpp
	${CMAKE_CURRENT_LIST_DIR}/thrash.cpp
)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/shrinker_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/page_decide_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/reclaim_bench.cpp
)
