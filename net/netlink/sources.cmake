# Netlink: the family and its sockets, attribute building, the protocol table with port ids
# and groups, message delivery, kernel sockets with acknowledgements and dumps,
# /proc/net/netlink, the kernel-object event socket, and generic netlink with its controller
# family.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/af_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink_address.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink_delivery.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink_msg.cpp
	${CMAKE_CURRENT_LIST_DIR}/nlattr_put.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink_kernel.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink_dump.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/uevent_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/genetlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/genl_ctrl.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/netlink_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/nlattr_put_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink_bench.cpp)
