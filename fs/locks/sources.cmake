# File locks: POSIX record locks and flock locks on each inode's lock list, their fcntl and
# flock calls, leases, and /proc/locks.
list(APPEND kernel_sources)
