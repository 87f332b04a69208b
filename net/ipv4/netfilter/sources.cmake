# IPv4's glue for the netfilter core: checksums, routes and re-routing of changed packets.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ipv4_nf_glue.cpp)
