"""A host script's board error numbers written again, and its host numbers let through."""
EPERM, EINVAL = 1, 22  # planted: interface
SO_RCVBUFFORCE = 33
ECHO = 1
