# Sources of fs/debugfs.
