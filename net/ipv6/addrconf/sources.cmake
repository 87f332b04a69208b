# IPv6 address configuration: device state and its settings, the addresses with their hash
# and routes, the device events and the netconf messages.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/address.cpp
	${CMAKE_CURRENT_LIST_DIR}/address_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/label/address_label.cpp
	${CMAKE_CURRENT_LIST_DIR}/address_link.cpp
	${CMAKE_CURRENT_LIST_DIR}/address_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink/address_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink/address_notify.cpp
	${CMAKE_CURRENT_LIST_DIR}/addrconf_init.cpp
	${CMAKE_CURRENT_LIST_DIR}/conf_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/dad.cpp
	${CMAKE_CURRENT_LIST_DIR}/device.cpp
	${CMAKE_CURRENT_LIST_DIR}/device_events.cpp
	${CMAKE_CURRENT_LIST_DIR}/groups.cpp
	${CMAKE_CURRENT_LIST_DIR}/if_inet6.cpp
	${CMAKE_CURRENT_LIST_DIR}/inet6_device.cpp
	${CMAKE_CURRENT_LIST_DIR}/slaac/lifetime.cpp
	${CMAKE_CURRENT_LIST_DIR}/linklocal.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink/netconf.cpp
	${CMAKE_CURRENT_LIST_DIR}/slaac/prefix_option.cpp
	${CMAKE_CURRENT_LIST_DIR}/slaac/prefix_route.cpp
	${CMAKE_CURRENT_LIST_DIR}/slaac/rs.cpp
	${CMAKE_CURRENT_LIST_DIR}/source_select.cpp
	${CMAKE_CURRENT_LIST_DIR}/slaac/temporary.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/addrconf_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink/address_dump_program_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/netlink/address_netlink_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/slaac/slaac_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/source_select_test.cpp)
