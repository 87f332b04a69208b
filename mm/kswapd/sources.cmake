# The reclaim thread.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/kswapd.cpp
)
