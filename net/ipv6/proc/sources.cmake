# IPv6 statistics files and the net/ipv6 sysctls.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ipv6_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/snmp6.cpp
	${CMAKE_CURRENT_LIST_DIR}/sockstat6.cpp)
