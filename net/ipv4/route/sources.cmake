# IPv4 route decisions: input and output routes and their entries, the inet peer store and the
# identification counters.
list(APPEND kernel_sources)
