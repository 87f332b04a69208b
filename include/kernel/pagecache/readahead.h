// Readahead: reading file pages before they are asked for. Each open file keeps a window
// (file_ra_state); a buffered read or a file fault calls the synchronous form on a cache
// miss and the asynchronous form when it reaches the page carrying the readahead mark (the
// "reclaim" flag of a page-cache page that is not under writeback).
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct address_space;
struct file;
struct page;

// Until file_ra_state_init gives it the backing device's size, a window may grow to the
// default device's 32 pages.
struct file_ra_state {
	unsigned long ra_start = 0;	// first page index of the current window
	unsigned int ra_size = 0;	// pages in the window
	unsigned int ra_async = 0;	// pages left unread when the next window starts
	unsigned int ra_max = 32;	// the file's largest window; 0 disables readahead
	unsigned int map_misses = 0;	// fault misses of mappings of the file
	s64 last_pos = -1;		// end of the previous read; -1 when none
};

// The largest window and the chunk of a forced read: 512 pages (2 MB).
constexpr unsigned long READAHEAD_CAP_PAGES = 512;
// The file-mode bit of files opened for random access (POSIX_FADV_RANDOM).
constexpr u32 FMODE_RANDOM = 0x1000;

// At open: the window size of the mapping's backing device, no previous read.
void file_ra_state_init(file_ra_state *ra, address_space *mapping);
// A cache miss at index for a read of req_size pages. May sleep.
void page_cache_sync_readahead(address_space *mapping, file_ra_state *ra, file *f,
			       unsigned long index, unsigned long req_size);
// The marked page pg at index was reached. May sleep.
void page_cache_async_readahead(address_space *mapping, file_ra_state *ra, file *f, page *pg,
				unsigned long index, unsigned long req_size);
// Reads nr pages from index (at most 512) with no mark: 0, -EINVAL without read
// operations, or the first failing chunk's error. May sleep.
[[nodiscard]] int readahead_force(address_space *mapping, file *f, unsigned long index,
				  unsigned long nr);
[[nodiscard]] inline int
force_page_cache_readahead(address_space *mapping, file *f, unsigned long index,
			   unsigned long nr)
{
	return readahead_force(mapping, f, index, nr);
}
// Allocates and reads the missing pages of index..index+nr-1, marking the page async
// pages before the end; the number of pages it started to read. May sleep.
unsigned long readahead_submit(address_space *mapping, file *f, unsigned long index,
			       unsigned long nr, unsigned long async);
// Inserts each page of a caller's list into the cache and passes it to filler: 0 or the
// first filler error (the rest of the list is then discarded). May sleep.
[[nodiscard]] int read_cache_pages(address_space *mapping, list_link *pages,
				   int (*filler)(void *data, page *pg), void *data);

// readahead(fd, offset, count) (o32 4223): 0, -EBADF (not open for reading) or -EINVAL.
[[nodiscard]] long sys_readahead(unsigned fd, u32 pad, u32 offset_low, u32 offset_high, u32 count);

// Window sizes for a cap of max pages.
[[nodiscard]] unsigned long readahead_initial_size(unsigned long req, unsigned long max);
[[nodiscard]] unsigned long readahead_next_size(unsigned long cur, unsigned long max);

} // namespace kernel
