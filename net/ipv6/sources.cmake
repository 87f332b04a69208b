# IPv6 core: the INET6 family and start-up, address classification, receive and local
# delivery, the protocol registries and the output path.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/addr_type.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipv6_mib.cpp)
list(APPEND kernel_test_sources)
