# IPv4 interface addresses: the per-device state and configuration, the net/ipv4 settings and
# the address requests.
list(APPEND kernel_sources)
