# Memory management: each mechanism lists its files in its own folder.
