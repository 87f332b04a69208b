# Sources of fs/sysfs.
