// Backing devices: what stands behind a page cache (a block queue, a flash file system,
// tmpfs or nothing). A device carries its readahead size, the capability bits that say
// whether its dirty pages are accounted and written back, its congestion state, its dirty
// share and bandwidth estimates (the dirty throttle's), and the writeback context that the
// file-system flusher runs. The registered devices form backing_dev_list.
#pragma once

#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/list.h>
#include <lib/stats/flex_proportions.h>

namespace kernel {

struct address_space;
struct backing_dev_info;
struct dentry;
struct device;
struct seq_file;
struct zone;

// Capability bits.
constexpr unsigned BDI_CAP_NO_ACCT_DIRTY = 0x1;
constexpr unsigned BDI_CAP_NO_WRITEBACK = 0x2;
constexpr unsigned BDI_CAP_MAP_COPY = 0x4;
constexpr unsigned BDI_CAP_MAP_DIRECT = 0x8;
constexpr unsigned BDI_CAP_READ_MAP = 0x10;
constexpr unsigned BDI_CAP_WRITE_MAP = 0x20;
constexpr unsigned BDI_CAP_EXEC_MAP = 0x40;
constexpr unsigned BDI_CAP_NO_ACCT_WB = 0x80;
constexpr unsigned BDI_CAP_SWAP_BACKED = 0x100;
constexpr unsigned BDI_CAP_STABLE_WRITES = 0x200;
constexpr unsigned BDI_CAP_STRICTLIMIT = 0x400;
constexpr unsigned BDI_CAP_NO_ACCT_AND_WRITEBACK =
	BDI_CAP_NO_WRITEBACK | BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_ACCT_WB;

// State bits.
constexpr int BDI_ASYNC_CONGESTED = 0;
constexpr int BDI_SYNC_CONGESTED = 1;
constexpr int BDI_REGISTERED = 2;
// The values bdi_is_congested tests: write-congested (async) and read-congested (sync).
constexpr int BDI_ASYNC_CONGESTED_BIT = 1 << BDI_ASYNC_CONGESTED;
constexpr int BDI_SYNC_CONGESTED_BIT = 1 << BDI_SYNC_CONGESTED;

// Readahead of the default device: 32 pages (128 KB).
constexpr unsigned long VM_MAX_READAHEAD_PAGES = 32;
// The starting bandwidth estimate: 25600 pages per second (100 MB/s).
constexpr unsigned long INIT_BW = 25600;

// What the file-system flusher works on: the device's dirty inodes and its delayed work.
// The three inode lists and the worker's work items belong to the inode writeback code.
struct bdi_writeback {
	backing_dev_info *bdi;
	unsigned long last_old_flush;	// jiffies of the last flush of old data
	delayed_work dwork;
	list_link b_dirty;
	list_link b_io;
	list_link b_more_io;
};

// The page counters, changed with interrupts disabled.
enum bdi_stat_item {
	BDI_RECLAIMABLE,
	BDI_WRITEBACK,
	BDI_DIRTIED,
	BDI_WRITTEN,
	NR_BDI_STAT_ITEMS,
};

struct backing_dev_info {
	list_link bdi_list;		// backing_dev_list, under the list lock
	unsigned long ra_pages;		// readahead window in pages
	unsigned long state;		// BDI_* state bits, changed atomically
	unsigned int capabilities;	// BDI_CAP_*
	// Answers congestion in place of the state bits when set: non-zero when congested in
	// any of the bits asked for.
	int (*congested_fn)(void *data, int bits);
	void *congested_data;
	const char *name;

	s64 stat[NR_BDI_STAT_ITEMS];

	// Bandwidth estimates of the dirty throttle, in pages per second.
	unsigned long bw_stamp;		// jiffies of the last estimate
	unsigned long dirtied_snap;
	unsigned long written_snap;
	unsigned long write_bw;
	unsigned long write_bw_avg;
	unsigned long dirty_rate_limit;
	unsigned long balanced_rate_limit;

	int over_limit;			// a dirtier found the device above its share
	fprop_share writeout_share;	// the device's share of recent writeouts

	unsigned int min_ratio;
	unsigned int max_ratio;
	unsigned int max_share_frac;	// max_ratio in 1024ths

	bdi_writeback wb;
	list_link work_list;		// queued writeback work items

	device *dev;			// the class device once registered
	char dev_name[32];		// the registered name ("default", "8:0", "ramfs-1")
	wheel_timer laptop_mode_wb_timer;

	dentry *debug_dir;
	dentry *debug_stats;
};

// The device of memory file systems and everything without a device of its own: readahead
// 32 pages, private mappings copy. noop_backing_dev_info does no accounting and no
// writeback at all (pseudo file systems).
extern backing_dev_info default_backing_dev_info;
extern backing_dev_info noop_backing_dev_info;
extern list_link backing_dev_list;

// Set up a device: 0. Registration names it (the name its "bdi" class device will carry)
// and puts it on backing_dev_list: 0 or a negative error. A registered device is left
// alone. May sleep.
[[nodiscard]] int bdi_init(backing_dev_info *bdi);
[[nodiscard]] int bdi_register(backing_dev_info *bdi, device *parent, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
[[nodiscard]] int bdi_register_dev(backing_dev_info *bdi, u32 devt);
// Name, capabilities, init and registration as "%.28s-%ld"; destroys it on failure.
[[nodiscard]] int bdi_setup_and_register(backing_dev_info *bdi, const char *name,
					 unsigned int capabilities);
// Takes the device off the list, flushes its writeback work and switches the superblocks
// that use it to the default device. May sleep.
void bdi_unregister(backing_dev_info *bdi);
// Unregisters and hands dirty inodes still listed to the default device. May sleep.
void bdi_destroy(backing_dev_info *bdi);
[[nodiscard]] bool bdi_dirty_lists_nonempty(backing_dev_info *bdi);
// Queues the device's delayed writeback work after dirty_writeback_centisecs.
void bdi_writeback_work_schedule(backing_dev_info *bdi);
// The same after delay jiffies, moving a pending run (0: run it now).
void bdi_writeback_work_schedule_in(backing_dev_info *bdi, unsigned long delay);
[[nodiscard]] inline bool
bdi_registered(const backing_dev_info *bdi)
{
	return bdi->state & (1ul << BDI_REGISTERED);
}

// Capability tests.
[[nodiscard]] inline bool
bdi_cap_account_dirty(const backing_dev_info *bdi)
{
	return !(bdi->capabilities & BDI_CAP_NO_ACCT_DIRTY);
}

[[nodiscard]] inline bool
bdi_cap_writeback_dirty(const backing_dev_info *bdi)
{
	return !(bdi->capabilities & BDI_CAP_NO_WRITEBACK);
}

[[nodiscard]] inline bool
bdi_cap_account_writeback(const backing_dev_info *bdi)
{
	return !(bdi->capabilities & (BDI_CAP_NO_ACCT_WB | BDI_CAP_NO_WRITEBACK));
}

// The device behind a mapping (the no-op device when it names none).
[[nodiscard]] backing_dev_info *mapping_bdi(const address_space *mapping);
// Whether dirty pages of the mapping are accounted (a mapping without device: no).
[[nodiscard]] bool mapping_accounts_dirty(address_space *mapping);
[[nodiscard]] bool mapping_cap_writeback_dirty(address_space *mapping);

// Page counters of a device.
void bdi_stat_add(backing_dev_info *bdi, bdi_stat_item item, s64 delta);
[[nodiscard]] s64 bdi_stat_read(const backing_dev_info *bdi, bdi_stat_item item);

// Congestion: sync non-zero names the sync (read) side. Clearing wakes that side's waiters.
void set_bdi_congested(backing_dev_info *bdi, int sync);
void clear_bdi_congested(backing_dev_info *bdi, int sync);
[[nodiscard]] int bdi_is_congested(backing_dev_info *bdi, int bits);
// Sleeps (I/O wait) up to timeout jiffies or until a device of that side leaves
// congestion; the jiffies left.
long congestion_wait(int sync, long timeout);
// Sleeps like congestion_wait only when a device of that side is congested and reclaim
// marked the zone congested; else only yields. The jiffies left.
long wait_iff_congested(zone *z, int sync, long timeout);
// The number of congested devices of that side.
[[nodiscard]] int bdi_congested_count(int sync);

// The "bdi" class attributes as text: show writes a line into buf (at least a page) and
// returns its length; store parses buf and returns count or a negative error.
ssize_t bdi_read_ahead_kb_show(backing_dev_info *bdi, char *buf);
[[nodiscard]] ssize_t bdi_read_ahead_kb_store(backing_dev_info *bdi, const char *buf, size_t count);
ssize_t bdi_min_ratio_show(backing_dev_info *bdi, char *buf);
[[nodiscard]] ssize_t bdi_min_ratio_store(backing_dev_info *bdi, const char *buf, size_t count);
ssize_t bdi_max_ratio_show(backing_dev_info *bdi, char *buf);
[[nodiscard]] ssize_t bdi_max_ratio_store(backing_dev_info *bdi, const char *buf, size_t count);
ssize_t bdi_stable_pages_required_show(backing_dev_info *bdi, char *buf);
// The "stats" record of the device's debug directory; 0.
int bdi_debug_stats_show(seq_file *m, backing_dev_info *bdi);

} // namespace kernel
