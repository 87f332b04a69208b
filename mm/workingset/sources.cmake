# Working-set detection: shadow entries, refault activation, the shadow-node shrinker.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/workingset.cpp
	${CMAKE_CURRENT_LIST_DIR}/shadow_nodes.cpp
)
