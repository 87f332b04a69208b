"""The host side of jffs2: the on-flash layout, the scan of a partition's bytes, the tree a
mount shows, and corruption fixtures; tools/jffs2-read is its front end."""
