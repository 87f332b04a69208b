# The Ethernet bridge: the bridge device, its ports, the forwarding database, the frame path,
# the spanning tree, the ioctl, netlink and sysfs configuration.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/br_device.cpp
	${CMAKE_CURRENT_LIST_DIR}/br_fdb.cpp
	${CMAKE_CURRENT_LIST_DIR}/br_fdb_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/br_forward.cpp
	${CMAKE_CURRENT_LIST_DIR}/br_input.cpp
	${CMAKE_CURRENT_LIST_DIR}/br_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/multicast/br_mdb_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/multicast/br_multicast_input.cpp
	${CMAKE_CURRENT_LIST_DIR}/multicast/br_multicast_mld.cpp
	${CMAKE_CURRENT_LIST_DIR}/multicast/br_multicast_querier.cpp
	${CMAKE_CURRENT_LIST_DIR}/multicast/br_multicast_settings.cpp
	${CMAKE_CURRENT_LIST_DIR}/multicast/br_multicast_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/br_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/multicast/br_snoop_query.cpp
	${CMAKE_CURRENT_LIST_DIR}/br_port.cpp
	${CMAKE_CURRENT_LIST_DIR}/stp/br_stp.cpp
	${CMAKE_CURRENT_LIST_DIR}/stp/br_stp_bpdu.cpp
	${CMAKE_CURRENT_LIST_DIR}/stp/br_stp_if.cpp
	${CMAKE_CURRENT_LIST_DIR}/stp/br_stp_timer.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysfs/br_sysfs_bridge.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysfs/br_sysfs_format.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysfs/br_sysfs_port.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/br_forward_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/br_input_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/multicast/br_mdb_netlink_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/multicast/br_multicast_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/multicast/br_multicast_table_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/br_test_bridge.cpp)
