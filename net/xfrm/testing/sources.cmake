# The test image's transforms, registered the way modules register.
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/loopback_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/modes.cpp
	${CMAKE_CURRENT_LIST_DIR}/null_esp.cpp
	${CMAKE_CURRENT_LIST_DIR}/null_esp_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/plan.cpp
	${CMAKE_CURRENT_LIST_DIR}/plan_km.cpp
	${CMAKE_CURRENT_LIST_DIR}/recording_km.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/ipsec_null_bench.cpp)
