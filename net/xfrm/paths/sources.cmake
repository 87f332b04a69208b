# IPsec packet paths: the output lookup and its bundles, the hold queue, the inbound
# policy check, the input and output of transforms and their security paths.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm_bundle.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_check.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_hold.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_input.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_output.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_secpath.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/xfrm_check_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_io_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/xfrm_lookup_test.cpp)
