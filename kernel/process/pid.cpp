// Process identifiers. Layers, bottom up: the number bitmap of a namespace (one 4096-byte
// page of 32768 bits, allocated on first use, searched upwards from the last number handed
// out and wrapping to PID_WRAP_START), the pid hash keyed by (number, namespace), the pid
// records with their task lists, and the lookups by number, pid and task.
//
// Hash chains and task lists change only with interrupts disabled (the task-list lock on
// this single processor) and are read under RCU; records are freed after a grace period so
// that a reader may still look at one it found.
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/fork.h>
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/sched/pid.h>
#include <kernel/printk/printk.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <lib/compiler.h>
#include <lib/find_bit.h>
#include <lib/string.h>

namespace kernel {

int pid_max = 32768;
int pid_max_lowest = 301;
int pid_max_limit = 32768;

pid_namespace initial_pid_ns = {
	.ref_count = {2},
	.maps = {{.free_count = {int(PID_BITS_PER_PAGE)}, .page = nullptr}},
	.rcu = {},
	.last_pid_nr = 0,
	.hashed_count = PIDNS_HASH_ADDING,
	.child_reaper = &init_task,
	.pid_cache = nullptr,
	.level = 0,
	.parent = nullptr,
};

pid boot_pid = {
	.ref_count = {1},
	.level = 0,
	.tasks = {},
	.rcu = {},
	.numbers = {{.nr = 0, .ns = &initial_pid_ns, .hash_link = {}}},
};

namespace {

hlist_head *pid_hash;
unsigned pid_hash_shift = 4;

constexpr u32 PID_HASH_MULTIPLIER = 0x9E370001;

hlist_head *
pid_bucket(int nr, const pid_namespace *ns)
{
	const u32 key = u32(nr) + u32(reinterpret_cast<uintptr_t>(ns));
	return &pid_hash[(key * PID_HASH_MULTIPLIER) >> (32 - pid_hash_shift)];
}

// Bitmap pages ----------------------------------------------------------------------------

int
pid_of_slot(const pid_namespace *ns, const pid_map *map, unsigned offset)
{
	return int(unsigned(map - ns->maps) * PID_BITS_PER_PAGE + offset);
}

// The page of map, allocated on first use; a second allocation that lost the race is
// given back.
u32 *
pid_map_page(pid_map *map)
{
	if (map->page)
		return map->page;
	auto *page = reinterpret_cast<u32 *>(get_zeroed_page(GFP_KERNEL));
	irq_guard guard;
	if (!map->page) {
		map->page = page;
		page = nullptr;
	}
	if (page)
		free_page(reinterpret_cast<unsigned long>(page));
	return map->page;
}

bool
pid_bit_test_and_set(u32 *page, unsigned offset)
{
	irq_guard guard;
	const u32 mask = 1u << (offset % 32);
	const bool was_set = page[offset / 32] & mask;
	page[offset / 32] |= mask;
	return was_set;
}

// Moves last_pid_nr to nr unless another allocation already moved it past nr, seen from
// the value this search started at.
void
last_pid_record(pid_namespace *ns, int base, int nr)
{
	int prev, last = ns->last_pid_nr;
	do {
		prev = last;
		last = cmpxchg(&ns->last_pid_nr, prev, nr);
	} while (last != prev && unsigned(prev - base) < unsigned(nr - base));
}

} // namespace

int
pid_number_alloc(pid_namespace *ns)
{
	const int last = ns->last_pid_nr;
	int nr = last + 1;
	if (nr >= pid_max)
		nr = PID_WRAP_START;
	unsigned offset = unsigned(nr) % PID_BITS_PER_PAGE;
	pid_map *map = &ns->maps[unsigned(nr) / PID_BITS_PER_PAGE];
	// The start page is visited twice (its head after the wrap) unless the start is at a
	// page boundary.
	const unsigned max_scan =
		(unsigned(pid_max) + PID_BITS_PER_PAGE - 1) / PID_BITS_PER_PAGE - !offset;
	for (unsigned i = 0; i <= max_scan; i++) {
		u32 *page = pid_map_page(map);
		if (!page)
			return -1;
		if (atomic_read(&map->free_count)) {
			for (;;) {
				if (!pid_bit_test_and_set(page, offset)) {
					atomic_sub_return(1, &map->free_count);
					last_pid_record(ns, last, nr);
					return nr;
				}
				offset = find_next_zero_bit(page, PID_BITS_PER_PAGE, offset);
				if (offset >= PID_BITS_PER_PAGE)
					break;
				nr = pid_of_slot(ns, map, offset);
				if (nr >= pid_max)
					break;
			}
		}
		if (map < &ns->maps[unsigned(pid_max - 1) / PID_BITS_PER_PAGE]) {
			map++;
			offset = 0;
		} else {
			map = &ns->maps[0];
			offset = PID_WRAP_START;
			if (last == PID_WRAP_START)
				break;
		}
		nr = pid_of_slot(ns, map, offset);
	}
	return -1;
}

void
pid_number_free(pid_namespace *ns, int nr)
{
	pid_map *map = &ns->maps[unsigned(nr) / PID_BITS_PER_PAGE];
	const unsigned offset = unsigned(nr) % PID_BITS_PER_PAGE;
	{
		irq_guard guard;
		map->page[offset / 32] &= ~(1u << (offset % 32));
	}
	atomic_inc(&map->free_count);
}

namespace {

// The next used number after nr in ns, or -1.
int
pid_number_next_used(pid_namespace *ns, int nr)
{
	if (nr < 0 || unsigned(nr) + 1 >= PID_BITS_PER_PAGE * PID_MAP_PAGES)
		return -1;
	const unsigned start = unsigned(nr) + 1;
	for (pid_map *map = &ns->maps[start / PID_BITS_PER_PAGE];
	     map < &ns->maps[PID_MAP_PAGES]; map++) {
		if (!map->page)
			continue;
		const unsigned from = map == &ns->maps[start / PID_BITS_PER_PAGE]
					      ? start % PID_BITS_PER_PAGE
					      : 0;
		const unsigned offset = find_next_bit(map->page, PID_BITS_PER_PAGE, from);
		if (offset < PID_BITS_PER_PAGE)
			return pid_of_slot(ns, map, offset);
	}
	return -1;
}

void
pid_record_free(pid *p)
{
	kmem_cache_free(p->numbers[p->level].ns->pid_cache, p);
}

void
pid_put_after_grace(rcu_head *head)
{
	put_pid(reinterpret_cast<pid *>(reinterpret_cast<char *>(head) - offsetof(pid, rcu)));
}

task_struct *
task_of_link(hlist_node *node, pid_kind kind)
{
	return reinterpret_cast<task_struct *>(reinterpret_cast<char *>(node) -
					       offsetof(task_struct, pid_links) -
					       size_t(kind) * sizeof(pid_link) -
					       offsetof(pid_link, node));
}

} // namespace

// Start-up ----------------------------------------------------------------------------------

// One bucket per 256 KB of memory, at least 16, at most 4096.
__init void
pid_hash_init()
{
	pid_hash_shift = 4;
	pid_hash = static_cast<hlist_head *>(boot_hash_table_alloc(
		"PID", sizeof(hlist_head), 0, 18, HASH_FLAG_EARLY | HASH_FLAG_SMALL,
		&pid_hash_shift, nullptr, 0, 4096));
	for (unsigned i = 0; i < (1u << pid_hash_shift); i++)
		hlist_head_init(&pid_hash[i]);
}

__init void
pid_map_init()
{
	pid_max = pid_max_limit < (pid_max > 1024 ? pid_max : 1024)
			  ? pid_max_limit
			  : (pid_max > 1024 ? pid_max : 1024);
	if (pid_max_lowest < 8)
		pid_max_lowest = 8;
	printk(KERN_INFO "pid_max: default: %u minimum: %u\n", unsigned(pid_max),
	       unsigned(pid_max_lowest));
	pid_map *map = &initial_pid_ns.maps[0];
	map->page = reinterpret_cast<u32 *>(get_zeroed_page(GFP_KERNEL));
	if (!map->page)
		panic("pid_map_init: no memory for the pid bitmap");
	map->page[0] |= 1;	// process 0
	atomic_sub_return(1, &map->free_count);
	initial_pid_ns.pid_cache = kmem_cache_create(
		"pid", sizeof(pid), 0, CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
}

// Records ---------------------------------------------------------------------------------

void
put_pid(pid *p)
{
	if (!p)
		return;
	if (atomic_read(&p->ref_count) == 1 || atomic_dec_and_test(&p->ref_count)) {
		if (p == &boot_pid)
			return;
		pid_record_free(p);
	}
}

pid *
pid_alloc(pid_namespace *ns)
{
	if (!ns->pid_cache)
		return nullptr;
	auto *p = static_cast<pid *>(kmem_cache_alloc(ns->pid_cache, GFP_KERNEL));
	if (!p)
		return nullptr;
	p->level = ns->level;
	// Numbers from the namespace's own level up to the initial one (one level here).
	pid_namespace *level_ns = ns;
	for (int i = int(ns->level); i >= 0; i--) {
		const int nr = pid_number_alloc(level_ns);
		if (nr < 0) {
			for (int j = int(ns->level); j > i; j--)
				pid_number_free(p->numbers[j].ns, p->numbers[j].nr);
			kmem_cache_free(ns->pid_cache, p);
			return nullptr;
		}
		p->numbers[i].nr = nr;
		p->numbers[i].ns = level_ns;
		level_ns = level_ns->parent;
	}
	auto undo = [&] {
		for (int i = int(ns->level); i >= 0; i--)
			pid_number_free(p->numbers[i].ns, p->numbers[i].nr);
		kmem_cache_free(ns->pid_cache, p);
	};
	// A namespace's init gets the namespace's /proc.
	if (p->numbers[ns->level].nr == 1 && pid_ns_prepare_proc(ns)) {
		undo();
		return nullptr;
	}
	atomic_set(&p->ref_count, 1);
	for (auto &head : p->tasks)
		hlist_head_init(&head);

	irq_guard guard;
	if (!(ns->hashed_count & PIDNS_HASH_ADDING)) {
		undo();
		return nullptr;
	}
	for (int i = int(ns->level); i >= 0; i--) {
		upid *number = &p->numbers[i];
		hlist_add_head(&number->hash_link, pid_bucket(number->nr, number->ns));
		number->ns->hashed_count++;
	}
	return p;
}

void
pid_release(pid *p)
{
	{
		irq_guard guard;
		for (int i = 0; i <= int(p->level); i++) {
			upid *number = &p->numbers[i];
			pid_namespace *ns = number->ns;
			hlist_del(&number->hash_link);
			switch (--ns->hashed_count) {
			case 2:
			case 1:
				// A namespace's reaper may wait for its namespace to empty.
				if (ns->child_reaper)
					(void)wake_up_process(ns->child_reaper);
				break;
			case PIDNS_HASH_ADDING:
				// The first process of a namespace failed to start.
				if (ns->child_reaper)
					warn_slowpath_null("kernel/pid", 273);
				ns->hashed_count = 0;
				break;
			}
		}
	}
	for (int i = 0; i <= int(p->level); i++)
		pid_number_free(p->numbers[i].ns, p->numbers[i].nr);
	call_rcu(&p->rcu, pid_put_after_grace);
}

void
pid_attach_task(task_struct *task, pid_kind kind)
{
	pid_link *link = &task->pid_links[kind];
	hlist_add_head(&link->node, &link->id->tasks[kind]);
}

namespace {

void
pid_link_change(task_struct *task, pid_kind kind, pid *new_pid)
{
	pid_link *link = &task->pid_links[kind];
	pid *old = link->id;
	hlist_del(&link->node);
	link->id = new_pid;
	// Process 0's pid is static and never hashed: it outlives every group and session
	// that starts on it.
	if (old == &boot_pid)
		return;
	for (auto &head : old->tasks)
		if (!hlist_empty(&head))
			return;
	pid_release(old);
}

} // namespace

void
pid_detach_task(task_struct *task, pid_kind kind)
{
	pid_link_change(task, kind, nullptr);
}

void
task_change_pid(task_struct *task, pid_kind kind, pid *new_pid)
{
	pid_link_change(task, kind, new_pid);
	pid_attach_task(task, kind);
}

void
task_transfer_pid(task_struct *old_task, task_struct *new_task, pid_kind kind)
{
	hlist_node *old_node = &old_task->pid_links[kind].node;
	hlist_node *new_node = &new_task->pid_links[kind].node;
	new_task->pid_links[kind].id = old_task->pid_links[kind].id;
	new_node->next = old_node->next;
	new_node->pprev = old_node->pprev;
	if (new_node->next)
		new_node->next->pprev = &new_node->next;
	*new_node->pprev = new_node;
	hlist_del(old_node);	// only poisons: the neighbours point at new_node now
}

// Lookups -----------------------------------------------------------------------------------

pid *
find_pid_ns(int nr, pid_namespace *ns)
{
	if (!pid_hash || !ns)
		return nullptr;
	for (hlist_node *node = pid_bucket(nr, ns)->first; node; node = node->next) {
		upid *number = reinterpret_cast<upid *>(reinterpret_cast<char *>(node) -
							offsetof(upid, hash_link));
		if (number->nr == nr && number->ns == ns)
			return reinterpret_cast<pid *>(reinterpret_cast<char *>(number) -
						       offsetof(pid, numbers) -
						       ns->level * sizeof(upid));
	}
	return nullptr;
}

pid *
find_vpid(int nr)
{
	return find_pid_ns(nr, task_active_pid_ns(get_current()));
}

pid *
find_get_pid(int nr)
{
	rcu_read_lock();
	pid *p = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return p;
}

task_struct *
pid_task(pid *p, pid_kind kind)
{
	if (!p)
		return nullptr;
	hlist_node *first = rcu_dereference(p->tasks[kind].first);
	return first ? task_of_link(first, kind) : nullptr;
}

task_struct *
get_pid_task(pid *p, pid_kind kind)
{
	rcu_read_lock();
	task_struct *task = pid_task(p, kind);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	return task;
}

int
pid_vnr(pid *p)
{
	return pid_nr_ns(p, task_active_pid_ns(get_current()));
}

pid_namespace *
task_active_pid_ns(task_struct *task)
{
	if (!task)
		return nullptr;
	pid *p = task->pid_links[PIDTYPE_PID].id;
	return p ? p->numbers[p->level].ns : nullptr;
}

int
__task_pid_nr_ns(task_struct *task, pid_kind kind, pid_namespace *ns)
{
	if (!task)
		return 0;
	rcu_read_lock();
	if (!ns)
		ns = task_active_pid_ns(get_current());
	int nr = 0;
	if (task->pid_links[PIDTYPE_PID].id) {
		task_struct *owner = kind == PIDTYPE_PID ? task : task->leader;
		nr = pid_nr_ns(owner->pid_links[kind].id, ns);
	}
	rcu_read_unlock();
	return nr;
}

int
task_tgid_nr_ns(task_struct *task, pid_namespace *ns)
{
	if (!ns)
		ns = task_active_pid_ns(get_current());
	return pid_nr_ns(task->leader->pid_links[PIDTYPE_PID].id, ns);
}

pid *
get_task_pid(task_struct *task, pid_kind kind)
{
	rcu_read_lock();
	if (kind != PIDTYPE_PID)
		task = task->leader;
	pid *p = get_pid(task->pid_links[kind].id);
	rcu_read_unlock();
	return p;
}

task_struct *
task_lookup_by_pid_in_ns(int nr, pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

task_struct *
task_lookup_by_local_pid(int nr)
{
	return pid_task(find_vpid(nr), PIDTYPE_PID);
}

pid *
find_next_pid(int nr, pid_namespace *ns)
{
	do {
		if (pid *p = find_pid_ns(nr, ns))
			return p;
		nr = pid_number_next_used(ns, nr);
	} while (nr > 0);
	return nullptr;
}

} // namespace kernel
