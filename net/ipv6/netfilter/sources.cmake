# IPv6's helpers for packet filters.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ip6_nf_glue.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ip6_nf_glue_test.cpp)
