# The TCP metrics cache: per address pair what finished connections learned about the
# path, the peer's last timestamp and the client's Fast Open data, and the generic netlink
# family "tcp_metrics" that lists and deletes its entries.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_metrics_apply.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_metrics_fastopen.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_metrics_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_metrics_save.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_metrics_stamps.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_metrics_table.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/tcp_metrics_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/tcp_metrics_test.cpp)
