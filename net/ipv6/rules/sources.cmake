# IPv6 policy rules on the rule framework of the network core.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/ip6_rules.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/ip6_rules_test.cpp)
