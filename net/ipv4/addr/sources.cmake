# IPv4 interface addresses: the per-device state and configuration, the net/ipv4 settings and
# the address requests.
list(APPEND kernel_sources
	net/ipv4/addr/devconf_sysctl.cpp
	net/ipv4/addr/ifa_ioctl.cpp
	net/ipv4/addr/ifa_lifetime.cpp
	net/ipv4/addr/ifa_lookup.cpp
	net/ipv4/addr/ifa_list.cpp
	net/ipv4/addr/ifa_netlink.cpp
	net/ipv4/addr/in_device.cpp
	net/ipv4/addr/ipv4_sysctl.cpp
	net/ipv4/addr/netconf.cpp
)
list(APPEND kernel_test_sources
	net/ipv4/addr/in_device_test.cpp
)
