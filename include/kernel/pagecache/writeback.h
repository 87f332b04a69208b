// Dirty pages and their writeback: the dirty and writeback state of page-cache pages with
// their counters and radix-tree tags, one writeback pass over a mapping (writeback_control),
// the dirty thresholds that the vm.dirty_* settings give, and the throttling of tasks that
// dirty pages faster than their devices write them.
#pragma once

#include <kernel/pagecache/address_space.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct backing_dev_info;
struct sysctl_table;
struct page;
struct zone;

enum writeback_sync_modes {
	WB_SYNC_NONE = 0,	// best effort: skip what is busy
	WB_SYNC_ALL = 1,	// data integrity: wait for what is busy
};

// Mode bits of a pass; the walk reads only TAGGED_WRITEPAGES and RANGE_CYCLIC.
constexpr unsigned WBC_FOR_KUPDATE = 0x1;
constexpr unsigned WBC_FOR_BACKGROUND = 0x2;
constexpr unsigned WBC_TAGGED_WRITEPAGES = 0x4;
constexpr unsigned WBC_FOR_RECLAIM = 0x8;
constexpr unsigned WBC_RANGE_CYCLIC = 0x10;
constexpr unsigned WBC_FOR_SYNC = 0x20;

constexpr s64 WBC_RANGE_END_MAX = 0x7fffffffffffffffll;

// One writeback pass, filled by the caller.
struct writeback_control {
	long nr_to_write;		// pages still to write, counted down
	long pages_skipped;
	s64 range_start;		// bytes
	s64 range_end;			// bytes, inclusive
	writeback_sync_modes sync_mode;
	unsigned mode;			// WBC_* bits
};
using writeback_request = writeback_control;

// A writepage result: the page came back still locked and stays active; the walk unlocks.
constexpr int AOP_WRITEPAGE_ACTIVATE = 0x80000;

// ---- Dirtying and cleaning pages ----

// Marks a page dirty through its mapping's set_page_dirty (the default: the no-buffers one);
// true when it was newly dirtied. Any context; the page need not be locked.
bool set_page_dirty(page *pg);
// The same under the page lock. May sleep.
bool set_page_dirty_lock(page *pg);
// The set_page_dirty of mappings without buffers: dirty flag, counters, dirty tag, the
// inode's dirty-pages state. 1 when newly dirtied, 0 when it was already dirty.
int __set_page_dirty_nobuffers(page *pg);
// The set_page_dirty of mappings never written back: the flag only.
int set_page_dirty_flag_only(page *pg);
// The counters of a page that became dirty (when its mapping accounts dirty pages).
void account_page_dirtied(page *pg, address_space *mapping);
// Gives back the dirtied counts of a page dirtied again without new data.
void account_page_redirty(page *pg);
// A writepage that cannot write now: counts the page skipped and makes it dirty again.
int redirty_page_for_writepage(writeback_control *wbc, page *pg);
// Before writing a locked page: write-protects its user mappings and clears its dirty
// state; 1 when it was dirty.
int clear_page_dirty_for_io(page *pg);

// ---- Writeback state of a page ----

// Sets the writeback state with its tags and counters; the old state.
int __test_set_page_writeback(page *pg, bool keep_write);
inline int test_set_page_writeback(page *pg) { return __test_set_page_writeback(pg, false); }
inline int test_set_page_writeback_keepwrite(page *pg) { return __test_set_page_writeback(pg, true); }
// Clears it with its tags and counters and counts a completed writeout; the old state.
int page_writeback_test_clear(page *pg);
// Ends writeback I/O on a page: the clear above, then the waiters of the bit wake.
void end_page_writeback(page *pg);
// Sleeps (I/O wait) while the page is under writeback.
void wait_on_page_writeback(page *pg);
// Waits for writeback when the page's device requires stable pages during writeback.
void wait_for_stable_page(page *pg);
// A completed writeout of the device: its counter and its share of recent writeouts.
void bdi_writeout_inc(backing_dev_info *bdi);
// The device's fraction of recent writeouts as numerator / denominator.
void bdi_writeout_fraction(backing_dev_info *bdi, unsigned long *numerator,
			   unsigned long *denominator);

// ---- Writing a mapping ----

[[nodiscard]] bool mapping_tagged(address_space *mapping, unsigned tag);
// Sets the towrite tag on the dirty-tagged pages of start..end (page indices).
void tag_pages_for_writeback(address_space *mapping, unsigned long start, unsigned long end);

using writepage_t = int (*)(page *pg, writeback_control *wbc, void *data);
// Walks the mapping's dirty pages as wbc says, calling writepage for each one it cleaned
// (locked); 0 or the error that ended the walk. May sleep.
[[nodiscard]] int write_cache_pages(address_space *mapping, writeback_control *wbc,
				    writepage_t writepage, void *data);
// The default writepages: write_cache_pages with the mapping's writepage.
[[nodiscard]] int generic_writepages(address_space *mapping, writeback_control *wbc);
// The mapping's writepages (or the default); 0 when nothing is to be written.
[[nodiscard]] int do_writepages(address_space *mapping, writeback_control *wbc);
[[nodiscard]] inline int
mapping_write_dirty_pages(address_space *mapping, writeback_control *wbc)
{
	return do_writepages(mapping, wbc);
}
// Writes one locked page for data integrity; with wait also waits for it. 0 or an error.
[[nodiscard]] int write_one_page(page *pg, int wait);
// The collected write errors of a mapping (clearing them): 0, -EIO or -ENOSPC.
[[nodiscard]] int mapping_errors_take(address_space *mapping);

// ---- Dirty thresholds and throttling ----

// The vm.dirty_* settings.
extern int dirty_background_ratio;
extern unsigned long dirty_background_bytes;
extern int vm_dirty_ratio;
extern unsigned long vm_dirty_bytes;
extern int dirty_writeback_interval;	// centiseconds
extern int dirty_expire_interval;	// centiseconds
extern int laptop_mode;			// jiffies, 0 off
extern int block_dump;
// Their sysctl handlers: a byte setting and its ratio exclude each other; 0 or an error.
[[nodiscard]] int dirty_background_ratio_handler(const sysctl_table *table, int write,
						 user_ptr<void> buffer, size_t *lenp, s64 *ppos);
[[nodiscard]] int dirty_background_bytes_handler(const sysctl_table *table, int write,
						 user_ptr<void> buffer, size_t *lenp, s64 *ppos);
[[nodiscard]] int dirty_ratio_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
				      size_t *lenp, s64 *ppos);
[[nodiscard]] int dirty_bytes_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
				      size_t *lenp, s64 *ppos);
[[nodiscard]] int dirty_writeback_centisecs_handler(const sysctl_table *table, int write,
						    user_ptr<void> buffer, size_t *lenp, s64 *ppos);

extern unsigned long dirty_check_pages;		// pages a processor may dirty between checks
extern unsigned long dirty_limit_smoothed;	// slowly follows the dirty threshold

// The global background and dirty thresholds in pages.
void dirty_thresholds_compute(unsigned long *background, unsigned long *dirty);
// Pages counted as dirtyable: free (less the reserve) plus the file LRU pages, at least 1.
[[nodiscard]] unsigned long dirtyable_memory_global();
// Whether the zone's dirty and writeback pages are within its share of the threshold.
bool zone_dirty_within_limit(zone *z);
// The device's share of a dirty threshold, in pages.
[[nodiscard]] unsigned long bdi_dirty_share(backing_dev_info *bdi, unsigned long dirty);
// The device's dirty share bounds in percent: 0 or -EINVAL.
[[nodiscard]] int bdi_min_ratio_set(backing_dev_info *bdi, unsigned int ratio);
[[nodiscard]] int bdi_set_max_ratio(backing_dev_info *bdi, unsigned int ratio);
// Recomputes dirty_check_pages from the thresholds.
void dirty_ratelimit_recompute();
// Called after each page a task dirties: throttles it when too much is dirty. May sleep.
void balance_dirty_pages_ratelimited(address_space *mapping);
// Reclaim waits here while too much is under writeback. May sleep.
void reclaim_writeback_throttle(unsigned gfp_mask);
// Laptop mode: re-arm a device's timer after its I/O; cancel them all after a sync.
void bdi_laptop_timer_rearm(backing_dev_info *bdi);
void bdi_laptop_timers_cancel();
void laptop_timer_fire(unsigned long data);

// Start-up: the first ratelimit and the writeout proportion with its aging timer.
void writeback_boot_setup();

} // namespace kernel
