# The proc file system: the entry tree, the per-process directories, the system files and
# /proc/sys. Each group of files adds its own block below.
