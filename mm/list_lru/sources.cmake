# Counted lists of reclaimable objects with their isolate walk.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/list_lru.cpp
)
