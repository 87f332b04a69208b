# page_alloc: files are listed here as they land.
