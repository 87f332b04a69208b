# ICMP: echo and error messages with their rate limits.
list(APPEND kernel_sources)
