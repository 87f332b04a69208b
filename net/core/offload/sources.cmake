# Segmentation and receive-offload merging: the offload handlers, software segmentation,
# the merge of a received segment, the TSO helpers and the receive-offload core.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/offload_handlers.cpp
	${CMAKE_CURRENT_LIST_DIR}/skb_segment.cpp
	${CMAKE_CURRENT_LIST_DIR}/skb_gro_merge.cpp
	${CMAKE_CURRENT_LIST_DIR}/tso.cpp
	${CMAKE_CURRENT_LIST_DIR}/gro.cpp)
