# Filters: the kind registry and chains, the filter messages, the extensions (a filter's
# actions) and extended-match trees. No filter or match kind is built in.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/cls_api.cpp
	${CMAKE_CURRENT_LIST_DIR}/cls_exts.cpp
	${CMAKE_CURRENT_LIST_DIR}/cls_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/ematch.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/cls_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ematch_test.cpp)
