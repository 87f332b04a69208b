# ARP: IPv4 next hops on Ethernet.
list(APPEND kernel_sources)
