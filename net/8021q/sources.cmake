# VLAN devices: 802.1Q and 802.1ad tagging over a real device, the per-device tables, the
# ioctl and netlink configuration and the statistics files.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/vlan_core.cpp
	${CMAKE_CURRENT_LIST_DIR}/vlan_dev.cpp
	${CMAKE_CURRENT_LIST_DIR}/vlan_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/vlan_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/vlan_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/vlan_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/vlan_register.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/vlan_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/vlan_core_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/vlan_dev_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/vlan_test_device.cpp)
