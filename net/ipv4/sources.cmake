# IPv4 core: the INET family and start-up, receive and local delivery, the output path and IP
# options.
list(APPEND kernel_sources)
