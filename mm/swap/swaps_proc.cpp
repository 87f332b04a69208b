// /proc/swaps: a header line and one line per enabled area, in area-number order, read
// under swap_config_mutex so that no area comes or goes in the middle of a listing.
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/sched/wait.h>
#include <lib/compiler.h>
#include <uapi/fs/poll.h>
#include <uapi/fs/stat.h>

#include "swap_internal.h"

namespace kernel {

namespace {

// Position 0 is the header, n the n-th listed area.
constexpr uintptr_t SWAPS_HEADER = 1;

bool
area_listed(const swap_info *si)
{
	return (si->flags & SWP_ALLOCATED) && si->swap_map;
}

void *
area_at(s64 n)
{
	for (int i = 0; i < swap_area_count; i++)
		if (area_listed(swap_areas[i]) && --n == 0)
			return swap_areas[i];
	return nullptr;
}

void *
swaps_start(seq_file *, s64 *pos) ACQUIRE(swap_config_mutex)
{
	mutex_lock(&swap_config_mutex);
	if (*pos == 0)
		return reinterpret_cast<void *>(SWAPS_HEADER);
	return area_at(*pos);
}

void *
swaps_next(seq_file *, void *, s64 *pos)
{
	++*pos;
	return area_at(*pos);
}

void
swaps_stop(seq_file *, void *) RELEASE(swap_config_mutex)
{
	mutex_unlock(&swap_config_mutex);
}

int
swaps_show(seq_file *m, void *v)
{
	if (v == reinterpret_cast<void *>(SWAPS_HEADER)) {
		seq_puts(m, "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n");
		return 0;
	}
	auto *si = static_cast<swap_info *>(v);
	file *f = si->swap_file;
	const int len = seq_path(m, &f->f_path, " \t\n\\");
	const bool block = S_ISBLK(f->mapping->host->i_mode);
	seq_printf(m, "%*s%s\t%u\t%u\t%d\n", len < 40 ? 40 - len : 1, " ",
		   block ? "partition" : "file\t", si->pages * 4, si->in_use * 4, int(si->priority));
	return 0;
}

const seq_operations swaps_seq_ops = {
	.start = swaps_start,
	.stop = swaps_stop,
	.next = swaps_next,
	.show = swaps_show,
};

wait_queue_head swaps_poll_queue = {{&swaps_poll_queue.task_list, &swaps_poll_queue.task_list}};

int
swaps_open(inode *, file *f)
{
	const int err = seq_open(f, &swaps_seq_ops);
	if (!err)
		static_cast<seq_file *>(f->private_data)->poll_event = int(swaps_event_count);
	return err;
}

// Always readable; an error and priority event once the areas changed since the reader
// last looked.
unsigned
swaps_poll(file *f, poll_registration *reg)
{
	auto *m = static_cast<seq_file *>(f->private_data);
	poll_register_wait(f, &swaps_poll_queue, reg);
	unsigned result = POLLIN | POLLRDNORM;
	if (m->poll_event != int(swaps_event_count)) {
		m->poll_event = int(swaps_event_count);
		result |= POLLERR | POLLPRI;
	}
	return result;
}

const file_operations proc_swaps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = swaps_poll,
	.open = swaps_open,
	.release = seq_release,
};

__init int
swaps_proc_init()
{
	(void)proc_create("swaps", 0444, nullptr, &proc_swaps_operations);
	return 0;
}

} // namespace

void
swaps_changed()
{
	swaps_event_count++;
	wake_up_interruptible(&swaps_poll_queue);
}

device_initcall(swaps_proc_init);

} // namespace kernel
