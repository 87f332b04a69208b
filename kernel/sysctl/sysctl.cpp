// The base sysctl tree: the directories "kernel", "vm", "fs", "debug" and "dev" with every
// entry's name, mode, handler, bounds and data. The values belong to their owners (see
// sysctl_tunables.h); this file fixes only how /proc/sys shows them. Also the special
// handlers the tree itself defines (taint, the ctrl-alt-del receiver, core dumps, the
// obsolete entry, the memory adapters). An entry whose owner is not built yet has no data
// and stays out of /proc/sys.

#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/fs/coredump.h>
#include <kernel/fs/notify/eventpoll.h>
#include <kernel/fs/notify/inotify.h>
#include <kernel/locking/rtmutex.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/reclaim/oom.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/vmscan.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_syscalls.h>
#include <kernel/module/umh.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/ratelimit.h>
#include <kernel/printk/taint.h>
#include <kernel/reboot.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/pid.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <lib/string.h>
#include <uapi/capability.h>

#include "sysctl_tunables.h"

namespace kernel {

// Describes the sysctl tree as constant tables, written with small builder functions, and
// registers it at start-up. Directories point at child tables, leaves at the owner's variable or
// at a handler that makes the value. At registration the tree is copied without the leaves that
// have nothing to show, and the copy is what gets registered. The handlers here mostly wrap a
// generic one: several let it parse into a local through a copy of the entry, then pass the result
// to the owner. Tables end at an entry with a null name, and the code that walks them relies on
// it.
extern rate_limit_state printk_ratelimit_state;

namespace {

constexpr u16 DIR_MODE = 0555;

// Bounds the entries point at.
const int minus_one = -1;
// Entries keep the address of a bound, not its value, so the bounds are named objects with static
// storage rather than literals.
const int zero = 0;
const int one = 1;
const int two = 2;
const int four = 4;
const int eight = 8;
const int thirty_two = 32;
const int one_hundred = 100;
const int one_thousand_twenty_four = 1024;
const int four_thousand_ninety_six = 4096;
const int ten_thousand = 10000;
const int overflow_max = 65535;
const int nr_open_max = 1073741792;
// Bounds reach the handler as void pointers and the unsigned long handlers read them back as
// unsigned long, so those entries need constants of that type; an int constant must not be passed
// there.
const unsigned long ulong_one = 1;
const unsigned long ulong_dirty_bytes_min = 8192;
const unsigned long ulong_zero = 0;
const unsigned long long_max = 2147483647;

// Constants shown read-only.
int ngroups_max = 65536;
// Not const, because an entry's data is a plain void pointer and the address of a const int would
// not convert to it.
int cap_last_cap = 37;

// The initialiser is positional: the two nulls stand for the child table, which a leaf lacks, and
// for the field between handler and bounds, which goes unused here. Being constexpr lets the
// tables be built at compile time.
constexpr sysctl_table
leaf(const char *name, void *data, int maxlen, u16 mode, proc_handler handler,
     const void *min = nullptr, const void *max = nullptr)
{
	return {name, data, maxlen, mode, nullptr, handler, nullptr, min, max};
}

// A maxlen of one int makes the vector handlers take exactly one number. The default proc_dointvec
// ignores min and max, so bounds given here matter only together with a handler that reads them.
constexpr sysctl_table
int_leaf(const char *name, void *data, u16 mode = 0644, proc_handler handler = proc_dointvec,
	 const void *min = nullptr, const void *max = nullptr)
{
	return leaf(name, data, sizeof(int), mode, handler, min, max);
}

// Both bounds are inclusive, and a null one leaves that side open. A value outside them fails the
// write with EINVAL and the old value stays. With min and max both 1, as for "modules_disabled", a
// write can set the flag but cannot put it back to 0.
constexpr sysctl_table
bounded(const char *name, void *data, const int *min, const int *max, u16 mode = 0644)
{
	return int_leaf(name, data, mode, proc_dointvec_minmax, min, max);
}

// Unlike the int entries, the default handler skips a negative or out-of-range number without an
// error: the write succeeds and the old value is kept.
constexpr sysctl_table
ulong_leaf(const char *name, void *data, const unsigned long *min = nullptr,
	   const unsigned long *max = nullptr, proc_handler handler = proc_doulongvec_minmax)
{
	return leaf(name, data, sizeof(unsigned long), 0644, handler, min, max);
}

// Data and handler stay null; the non-null child is what marks the entry as a directory, and also
// what keeps it from being pruned.
constexpr sysctl_table
directory(const char *name, const sysctl_table *child)
{
	return {name, nullptr, 0, DIR_MODE, child, nullptr, nullptr, nullptr, nullptr};
}

// The null name ends the walks over a table, so a table without this last entry would be read past
// its end.
constexpr sysctl_table END = {};

// The data of an entry whose owner is not built into this kernel: none, so that the entry
// stays out of /proc/sys until the owner lands and the entry points at its value.
constexpr void *not_built = nullptr;

// The same entry with its data pointing at a local value.
sysctl_table
entry_on(const sysctl_table *table, void *data)
{
	// The shared entry is const and may be in use by other tasks, so the data pointer is changed
	// in a private copy. Name, length and bounds carry over. The copy must not be used after the
	// local value it points at has gone.
	sysctl_table copy = *table;
	copy.data = data;
	return copy;
}

} // namespace

extern pid *cad_pid;	// the first process, set by the start-up code

namespace {

// "cad_pid": the process told of ctrl-alt-del; a written number must name a process.
int
sysctl_cad_pid(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	       s64 *ppos)
{
	// The number starts as the current receiver's, so a write that the generic handler ignores
	// (nothing parsed, no error) looks up the same process again.
	int number = pid_vnr(__atomic_load_n(&cad_pid, __ATOMIC_RELAXED));
	const sysctl_table copy = entry_on(table, &number);
	const int error = proc_dointvec(&copy, write, buffer, lenp, ppos);
	if (error || !write)
		return error;
	// The lookup takes a reference, which cad_pid then owns. On failure nothing has been exchanged
	// yet and the old receiver stays.
	pid *receiver = find_get_pid(number);
	if (!receiver)
		return -ESRCH;
	// The exchange hands back the previous receiver in one step, so of two concurrent writers each
	// drops the reference of a different one and none is dropped twice.
	put_pid(__atomic_exchange_n(&cad_pid, receiver, __ATOMIC_ACQ_REL));
	return 0;
}

// "tainted": shows the taint mask; a write (needing CAP_SYS_ADMIN) adds each set bit.
int
sysctl_taint(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	     s64 *ppos)
{
	// Asked on writes only and before any parsing; reading needs no capability.
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	// Starting from the present mask means an ignored write only adds bits that are already set.
	unsigned long value = taint_mask_get();
	const sysctl_table copy = entry_on(table, &value);
	const int error = proc_doulongvec_minmax(&copy, write, buffer, lenp, ppos);
	if (error || !write)
		return error;
	// Writing 6 adds bits 1 and 2 and stops at bit 3, where nothing is left; writing 0 adds
	// nothing, so bits cannot be cleared this way. The limit of 32 is tested before the shift,
	// because shifting a 32-bit value by its full width is undefined.
	for (unsigned bit = 0; bit < 32 && (value >> bit); bit++)
		if ((value >> bit) & 1)
			add_taint(bit, LOCKDEP_STILL_OK);
	return 0;
}

// Only warns: the setting just stored stays in force. Both halves of the combination have a
// handler that calls this, since a change to either can complete it. With suid_dumpable at 2, the
// pattern "core" draws the warning, while one beginning with "/" or "|" does not.
void
warn_unsafe_core_pattern()
{
	const char *pattern = core_dump_pattern();
	if (suid_dumpable != 2)
		return;
	if (pattern[0] == '/' || pattern[0] == '|')
		return;
	printk(KERN_WARNING "Unsafe core_pattern used with suid_dumpable=2. Pipe handler or "
			    "fully qualified core dump path required.\n");
}

int
sysctl_int_minmax_coredump(const sysctl_table *table, int write, user_ptr<void> buffer,
			   size_t *lenp, s64 *ppos)
{
	// The value must be stored before the check, which reads the global settings and not the text
	// written.
	const int error = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!error)
		warn_unsafe_core_pattern();
	return error;
}

int
sysctl_string_coredump(const sysctl_table *table, int write, user_ptr<void> buffer,
		       size_t *lenp, s64 *ppos)
{
	// As with suid_dumpable, the string is stored first so that the check sees the new pattern.
	const int error = proc_dostring(table, write, buffer, lenp, ppos);
	if (!error)
		warn_unsafe_core_pattern();
	return error;
}

// "nr_pdflush_threads": kept so that old tools find it; it governs nothing.
int
sysctl_obsolete(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		s64 *ppos)
{
	// The entry has null data and a zero maxlen, for which proc_dointvec sets the length to 0 and
	// returns success, so a read comes back empty.
	printk(KERN_WARNING "%s exported in /proc is scheduled for removal\n", table->procname);
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

// "overcommit_ratio" and "overcommit_kbytes" exclude each other: the limit uses the size
// when it is non-zero, so setting one clears the other.
int
overcommit_ratio_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			 size_t *lenp, s64 *ppos)
{
	const int error = proc_dointvec(table, write, buffer, lenp, ppos);
	// A refused write or a read leaves the other setting alone. Example: with ratio 50, writing
	// 1024 to the kbytes entry leaves 1024 and ratio 0; writing 60 to the ratio entry then leaves
	// ratio 60 and kbytes 0.
	if (!error && write)
		sysctl_overcommit_kbytes = 0;
	return error;
}

int
overcommit_kbytes_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			  size_t *lenp, s64 *ppos)
{
	const int error = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	if (!error && write)
		sysctl_overcommit_ratio = 0;
	return error;
}

// The memory code takes a written value as a function call; the entry parses it first.
int
mm_value_entry(int (*apply)(bool write, int value), int *shown, const sysctl_table *table,
	       int write, user_ptr<void> buffer, size_t *lenp, s64 *ppos)
{
	// Parsing goes into a local, so the owner's variable is not touched before apply runs. A
	// number outside the entry's bounds, such as -1 for "min_free_kbytes", fails here and never
	// reaches apply.
	int value = *shown;
	const sysctl_table copy = entry_on(table, &value);
	const int error = proc_dointvec_minmax(&copy, write, buffer, lenp, ppos);
	if (error)
		return error;
	// Reads get here too, with write false, and apply's result becomes the result of the whole
	// call.
	return apply(write != 0, value);
}

int
min_free_kbytes_entry(const sysctl_table *table, int write, user_ptr<void> buffer,
		      size_t *lenp, s64 *ppos)
{
	// The variable is named here and also as the entry's data. The handler shows this one; the
	// data pointer in the table is what keeps the entry from being pruned.
	return mm_value_entry(min_free_kbytes_sysctl, &min_free_kbytes, table, write, buffer,
			      lenp, ppos);
}

int
lowmem_reserve_ratio_entry(const sysctl_table *table, int write, user_ptr<void> buffer,
			   size_t *lenp, s64 *ppos)
{
	// Only the ZONE_NORMAL element is shown, as a single int, not the whole array.
	return mm_value_entry(lowmem_reserve_ratio_sysctl, &lowmem_reserve_ratio[ZONE_NORMAL],
			      table, write, buffer, lenp, ppos);
}

int
percpu_pagelist_fraction_entry(const sysctl_table *table, int write, user_ptr<void> buffer,
			       size_t *lenp, s64 *ppos)
{
	return mm_value_entry(percpu_pagelist_fraction_sysctl, &percpu_pagelist_fraction, table,
			      write, buffer, lenp, ppos);
}

// Entries with null data stay in the tree because their handlers are listed in shows_a_value.
constinit const sysctl_table random_table[] = {
	int_leaf("poolsize", &random_poolsize, 0444),
	int_leaf("entropy_avail", nullptr, 0444, proc_do_entropy),
	bounded("read_wakeup_threshold", &random_read_wakeup_bits, &eight,
		&one_thousand_twenty_four),
	bounded("write_wakeup_threshold", &random_write_wakeup_bits, &zero,
		&four_thousand_ninety_six),
	int_leaf("urandom_min_reseed_secs", &random_min_urandom_seed),
	leaf("boot_id", nullptr, 16, 0444, proc_do_uuid),
	leaf("uuid", nullptr, 16, 0444, proc_do_uuid),
	END,
};

constinit const sysctl_table usermodehelper_table[] = {
	leaf("bset", &usermodehelper_bset, 2 * sizeof(unsigned long), 0600,
	     usermodehelper_caps_sysctl_handler),
	leaf("inheritable", &usermodehelper_inheritable, 2 * sizeof(unsigned long), 0600,
	     usermodehelper_caps_sysctl_handler),
	END,
};

// "tainted" and "cad_pid" have null data since their handlers point a copy at a local. "printk" is
// a vector of four ints: writing "7 4" changes the first two and keeps the others.
constinit const sysctl_table kernel_table[] = {
	int_leaf("sched_child_runs_first", &sysctl_sched_child_runs_first),
	int_leaf("sched_rt_period_us", &sysctl_sched_rt_period, 0644,
		 sched_rt_sysctl_handler),
	int_leaf("sched_rt_runtime_us", &sysctl_sched_rt_runtime, 0644,
		 sched_rt_sysctl_handler),
	int_leaf("sched_rr_timeslice_ms", &sched_rr_timeslice, 0644,
		 sched_rr_sysctl_handler),
	int_leaf("panic", &panic_reboot_seconds),
	int_leaf("core_uses_pid", &core_uses_pid),
	leaf("core_pattern", core_pattern, CORENAME_MAX_SIZE, 0644, sysctl_string_coredump),
	int_leaf("core_pipe_limit", &core_pipe_limit),
	leaf("tainted", nullptr, sizeof(unsigned long), 0644, sysctl_taint),
	bounded("sysctl_writes_strict", &sysctl_writes_strict, &minus_one, &one),
	int_leaf("real-root-dev", not_built),
	int_leaf("print-fatal-signals", &print_fatal_signals),
	int_leaf("ctrl-alt-del", &ctrl_alt_del_restarts),
	leaf("modprobe", module_loader_path, MODULE_LOADER_PATH_LEN, 0644, proc_dostring),
	bounded("modules_disabled", &modules_disabled, &one, &one),
	leaf("hotplug", uevent_helper, 256, 0644, proc_dostring),
	int_leaf("sysrq", &sysrq_enabled, 0644, sysctl_sysrq),
	int_leaf("cad_pid", nullptr, 0600, sysctl_cad_pid),
	int_leaf("threads-max", &thread_limit),
	directory("random", random_table),
	directory("usermodehelper", usermodehelper_table),
	bounded("overflowuid", not_built, &zero, &overflow_max),
	bounded("overflowgid", not_built, &zero, &overflow_max),
	bounded("pid_max", &pid_max, &pid_max_lowest, &pid_max_limit),
	int_leaf("panic_on_oops", &panic_on_oops),
	leaf("printk", console_printk, 4 * sizeof(int), 0644, proc_dointvec),
	int_leaf("printk_ratelimit", &printk_ratelimit_state.interval, 0644, proc_dointvec_jiffies),
	int_leaf("printk_ratelimit_burst", &printk_ratelimit_state.burst),
	bounded("printk_delay", &printk_delay_msec, &zero, &ten_thousand),
	int_leaf("dmesg_restrict", &dmesg_restrict, 0644, sysctl_int_minmax_admin, &zero, &one),
	int_leaf("kptr_restrict", &kptr_restrict, 0644, sysctl_int_minmax_admin, &zero, &two),
	int_leaf("ngroups_max", &ngroups_max, 0444),
	int_leaf("cap_last_cap", &cap_last_cap, 0444),
	int_leaf("randomize_va_space", &randomize_va_space),
	int_leaf("max_lock_depth", &max_lock_depth),
	leaf("poweroff_cmd", poweroff_cmd, sizeof(poweroff_cmd), 0644, proc_dostring),
	END,
};

// A null maximum leaves the int range as the only ceiling: "swappiness" refuses 101, while
// "max_map_count" takes any value from 0 to 2147483647.
constinit const sysctl_table vm_table[] = {
	bounded("overcommit_memory", &sysctl_overcommit_memory, &zero, &two),
	bounded("panic_on_oom", &sysctl_panic_on_oom, &zero, &two),
	int_leaf("oom_kill_allocating_task", &sysctl_oom_kill_allocating_task),
	int_leaf("oom_dump_tasks", &sysctl_oom_dump_tasks),
	int_leaf("overcommit_ratio", &sysctl_overcommit_ratio, 0644, overcommit_ratio_handler),
	ulong_leaf("overcommit_kbytes", &sysctl_overcommit_kbytes, nullptr, nullptr,
		   overcommit_kbytes_handler),
	bounded("page-cluster", &page_cluster, &zero, nullptr),
	int_leaf("dirty_background_ratio", &dirty_background_ratio, 0644,
		 dirty_background_ratio_handler, &zero, &one_hundred),
	ulong_leaf("dirty_background_bytes", &dirty_background_bytes, &ulong_one, nullptr,
		   dirty_background_bytes_handler),
	int_leaf("dirty_ratio", &vm_dirty_ratio, 0644, dirty_ratio_handler, &zero,
		 &one_hundred),
	ulong_leaf("dirty_bytes", &vm_dirty_bytes, &ulong_dirty_bytes_min, nullptr,
		   dirty_bytes_handler),
	int_leaf("dirty_writeback_centisecs", &dirty_writeback_interval, 0644,
		 dirty_writeback_centisecs_handler),
	bounded("dirty_expire_centisecs", &dirty_expire_interval, &zero, nullptr),
	leaf("nr_pdflush_threads", nullptr, 0, 0444, sysctl_obsolete),
	bounded("swappiness", &vm_swappiness, &zero, &one_hundred),
	int_leaf("lowmem_reserve_ratio", &lowmem_reserve_ratio[ZONE_NORMAL], 0644,
		 lowmem_reserve_ratio_entry),
	int_leaf("drop_caches", &sysctl_drop_caches, 0644, drop_caches_sysctl_handler, &one,
		 &four),
	int_leaf("min_free_kbytes", &min_free_kbytes, 0644, min_free_kbytes_entry, &zero),
	int_leaf("percpu_pagelist_fraction", &percpu_pagelist_fraction, 0644,
		 percpu_pagelist_fraction_entry, &zero),
	bounded("max_map_count", &sysctl_max_map_count, &zero, nullptr),
	int_leaf("laptop_mode", &laptop_mode, 0644, proc_dointvec_jiffies),
	int_leaf("block_dump", &block_dump),
	int_leaf("vfs_cache_pressure", &sysctl_vfs_cache_pressure),
	int_leaf("legacy_va_layout", not_built),
	ulong_leaf("mmap_min_addr", &mmap_min_addr, nullptr, nullptr, mmap_min_addr_handler),
	ulong_leaf("user_reserve_kbytes", &sysctl_user_reserve_kbytes),
	ulong_leaf("admin_reserve_kbytes", &sysctl_admin_reserve_kbytes),
	END,
};

constinit const sysctl_table inotify_table[] = {
	bounded("max_user_instances", &inotify_max_user_instances, &zero, nullptr),
	bounded("max_user_watches", &inotify_max_user_watches, &zero, nullptr),
	bounded("max_queued_events", &inotify_max_queued_events, &zero, nullptr),
	END,
};

// A write of 2147483648 exceeds the maximum and is skipped: the call reports success and the limit
// stays as it was.
constinit const sysctl_table epoll_table[] = {
	ulong_leaf("max_user_watches", &epoll_max_user_watches, &ulong_zero, &long_max),
	END,
};

// The counters at the start and "dentry-state" have no data because their handlers produce the
// numbers.
constinit const sysctl_table fs_table[] = {
	leaf("inode-nr", nullptr, 2 * sizeof(int), 0444, proc_nr_inodes),
	leaf("inode-state", nullptr, 7 * sizeof(int), 0444, proc_nr_inodes),
	leaf("file-nr", nullptr, 3 * sizeof(int), 0444, proc_nr_files),
	ulong_leaf("file-max", &files_max),
	bounded("nr_open", &file_table_ceiling, &thirty_two, &nr_open_max),
	leaf("dentry-state", nullptr, 6 * sizeof(int), 0444, proc_nr_dentry),
	bounded("overflowuid", not_built, &zero, &overflow_max),
	bounded("overflowgid", not_built, &zero, &overflow_max),
	int_leaf("leases-enable", &leases_enable),
	int_leaf("lease-break-time", &lease_break_time),
	directory("inotify", inotify_table),
	directory("epoll", epoll_table),
	bounded("protected_symlinks", &sysctl_protected_symlinks, &zero, &one, 0600),
	bounded("protected_hardlinks", &sysctl_protected_hardlinks, &zero, &one, 0600),
	int_leaf("suid_dumpable", &suid_dumpable, 0644, sysctl_int_minmax_coredump, &zero, &two),
	int_leaf("pipe-max-size", &pipe_max_size, 0644, pipe_proc_fn,
		 &four_thousand_ninety_six),
	ulong_leaf("pipe-user-pages-hard", &pipe_user_pages_hard),
	ulong_leaf("pipe-user-pages-soft", &pipe_user_pages_soft),
	END,
};

// "debug" and "dev" need a real child table, though an empty one: with a null child they would
// count as leaves without a value and be pruned.
constinit const sysctl_table empty_table[] = {END};

} // namespace

// The child tables must be defined above this one, and constinit guarantees that the whole tree is
// ready before any start-up code runs.
constinit const sysctl_table sysctl_base_table[] = {
	directory("kernel", kernel_table),
	directory("vm", vm_table),
	directory("fs", fs_table),
	directory("debug", empty_table),
	directory("dev", empty_table),
	END,
};

namespace {

// Whether the entry has a value to show: its data, or a handler that makes the value itself.
// An entry without one would read as nothing and take every write as zero bytes written, so
// that a writer retries forever.
bool
shows_a_value(const sysctl_table *entry)
{
	// A new entry with null data and a handler of its own must have that handler added here, or it
	// silently disappears from /proc/sys.
	static constexpr proc_handler value_makers[] = {
		sysctl_taint, sysctl_obsolete, sysctl_cad_pid, proc_do_entropy,
		proc_do_uuid, proc_nr_inodes, proc_nr_files, proc_nr_dentry,
	};
	if (entry->data)
		return true;
	for (proc_handler maker : value_makers)
		if (entry->handler == maker)
			return true;
	return false;
}

// An entry whose value belongs to an owner not built into this kernel stays out of
// /proc/sys (a generic one would also fail the registry's check for its missing data).
__init bool
is_unowned(const sysctl_table *entry)
{
	// A directory is kept even when all its entries are pruned, and then shows up empty.
	return !entry->child && !shows_a_value(entry);
}

// Frees children before the table that points at them. It may be given only tables made by
// prune_unowned, as the static ones did not come from kmalloc.
__init void
free_pruned(const sysctl_table *table)
{
	for (const sysctl_table *entry = table; entry->procname; entry++)
		if (entry->child)
			free_pruned(entry->child);
	kfree(table);
}

// A copy of the tree without the unowned entries, or null when out of memory.
__init const sysctl_table *
prune_unowned(const sysctl_table *table)
{
	// Counts first, then copies with the same test, so the copy cannot overrun. For five entries
	// of which two are unowned, kept is 3 and room for 4 is allocated; the zeroed fourth is the
	// end mark.
	size_t kept = 0;
	for (const sysctl_table *entry = table; entry->procname; entry++)
		kept += is_unowned(entry) ? 0 : 1;
	auto *copy =
		static_cast<sysctl_table *>(kzalloc((kept + 1) * sizeof(sysctl_table), GFP_KERNEL));
	if (!copy)
		return nullptr;
	size_t at = 0;
	for (const sysctl_table *entry = table; entry->procname; entry++) {
		if (is_unowned(entry))
			continue;
		copy[at] = *entry;
		// The struct copy brought along the pointer to the static child, and this assignment
		// replaces it, with null on failure. That matters for free_pruned: it then finds only
		// allocated children, and the zeroed entry after this one ends its walk.
		if (entry->child && !(copy[at].child = prune_unowned(entry->child))) {
			free_pruned(copy);
			return nullptr;
		}
		// Advances only for kept entries, so the copy has no gaps; an empty slot in the middle
		// would be taken for the end of the table.
		at++;
	}
	return copy;
}

} // namespace

__init int
sysctl_base_init()
{
	// The pruned copy stays registered for good.
	const sysctl_table *tree = prune_unowned(sysctl_base_table);
	(void)register_sysctl_table(tree ? tree : sysctl_base_table);
	// Success is reported in every case: without memory for the copy the static tree is registered
	// instead, and the registration's own result is not looked at.
	return 0;
}

} // namespace kernel
