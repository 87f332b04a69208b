# Sources of fs/kernfs.
