# Traffic control: the discipline record and its run loop, activation at device up and
# down, the kind registry and shared services, and the built-in kinds (fq_codel, the
# fifos, mq and blackhole).
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/sch_generic.cpp
	${CMAKE_CURRENT_LIST_DIR}/sch_run.cpp
	${CMAKE_CURRENT_LIST_DIR}/sch_activate.cpp
	${CMAKE_CURRENT_LIST_DIR}/sch_api.cpp
	${CMAKE_CURRENT_LIST_DIR}/sch_tables.cpp
	${CMAKE_CURRENT_LIST_DIR}/sch_class_hash.cpp
	${CMAKE_CURRENT_LIST_DIR}/sch_fq_codel.cpp
	${CMAKE_CURRENT_LIST_DIR}/sch_fifo.cpp
	${CMAKE_CURRENT_LIST_DIR}/sch_mq.cpp
	${CMAKE_CURRENT_LIST_DIR}/sch_netlink.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/sch_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sch_netlink_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sch_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/tc_test_kinds.cpp)
