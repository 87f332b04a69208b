// The sysctl directories of neighbour parameter blocks: "net/<ipv4|ipv6>/neigh/<name>" with
// 15 files per device and 19 for a table's "default" (the last four are the table's). Every
// write marks the value as set explicitly for its block; a write to the defaults is copied
// to every device block of the table that has not set that value itself.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/printk/panic.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

// A block's registered directory: the handle, its 19 entries and the end marker.
struct neigh_sysctl_table {
	sysctl_registration *handle;
	sysctl_table entries[20];
	char path[44];
};

namespace {

constexpr int int_max = 2147483647;
constexpr int unres_qlen_max = int_max / NEIGH_QUEUE_PACKET_BYTES;	// 1131445
constexpr int zero = 0;
constexpr int block_files = 15;

neigh_parms *
block_of(const sysctl_table *t)
{
	return static_cast<neigh_parms *>(const_cast<void *>(t->extra2));
}

// The value's index in its block, or -1 for the table's own values.
int
value_index(const neigh_parms *p, const void *data)
{
	const int *value = static_cast<const int *>(data);
	const long index = value - &p->mcast_solicit;
	return index >= 0 && index < NEIGH_VAR_COUNT ? static_cast<int>(index) : -1;
}

void
neigh_proc_note_write(const sysctl_table *t)
{
	neigh_parms *p = block_of(t);
	const int index = value_index(p, t->data);
	if (!p || index < 0)
		return;
	p->explicit_set |= 1u << index;
	if (p->dev)
		return;
	local_bh_disable();
	for (neigh_parms *dev_block = p->next; dev_block; dev_block = dev_block->next) {
		if (!(dev_block->explicit_set & (1u << index)))
			(&dev_block->mcast_solicit)[index] = (&p->mcast_solicit)[index];
	}
	local_bh_enable();
}

int
noted(const sysctl_table *t, int write, int err)
{
	if (write)
		neigh_proc_note_write(t);
	return err;
}

int
neigh_proc_bounded(const sysctl_table *t, int write, user_ptr<void> buffer, size_t *lenp,
		   s64 *ppos, const int *min, const int *max)
{
	sysctl_table bounded = *t;
	bounded.extra1 = min;
	bounded.extra2 = max;
	return proc_dointvec_minmax(&bounded, write, buffer, lenp, ppos);
}

} // namespace

int
neigh_proc_dointvec(const sysctl_table *t, int write, user_ptr<void> buffer, size_t *lenp,
		    s64 *ppos)
{
	return noted(t, write, proc_dointvec(t, write, buffer, lenp, ppos));
}

int
neigh_proc_dointvec_jiffies(const sysctl_table *t, int write, user_ptr<void> buffer,
			    size_t *lenp, s64 *ppos)
{
	return noted(t, write, proc_dointvec_jiffies(t, write, buffer, lenp, ppos));
}

int
neigh_proc_dointvec_ms_jiffies(const sysctl_table *t, int write, user_ptr<void> buffer,
			       size_t *lenp, s64 *ppos)
{
	return noted(t, write, proc_dointvec_ms_jiffies(t, write, buffer, lenp, ppos));
}

int
neigh_proc_userhz(const sysctl_table *t, int write, user_ptr<void> buffer, size_t *lenp,
		  s64 *ppos)
{
	return noted(t, write, proc_dointvec_userhz_jiffies(t, write, buffer, lenp, ppos));
}

int
neigh_proc_int_nonneg(const sysctl_table *t, int write, user_ptr<void> buffer, size_t *lenp,
		      s64 *ppos)
{
	return noted(t, write, neigh_proc_bounded(t, write, buffer, lenp, ppos, &zero, &int_max));
}

// Shows and takes unres_qlen_bytes as packets of NEIGH_QUEUE_PACKET_BYTES.
int
neigh_proc_unres_qlen(const sysctl_table *t, int write, user_ptr<void> buffer, size_t *lenp,
		      s64 *ppos)
{
	int *bytes = static_cast<int *>(t->data);
	int packets = *bytes / NEIGH_QUEUE_PACKET_BYTES;
	sysctl_table view = *t;
	view.data = &packets;
	const int err =
		neigh_proc_bounded(&view, write, buffer, lenp, ppos, &zero, &unres_qlen_max);
	if (write && !err)
		*bytes = packets * NEIGH_QUEUE_PACKET_BYTES;
	return noted(t, write, err);
}

namespace {

struct file_template {
	const char *name;
	proc_handler handler;
};

// The files in order; the first 15 point into the block, the last four into the table.
const file_template templates[19] = {
	{"mcast_solicit", neigh_proc_int_nonneg},
	{"ucast_solicit", neigh_proc_int_nonneg},
	{"app_solicit", neigh_proc_int_nonneg},
	{"retrans_time", neigh_proc_userhz},
	{"base_reachable_time", neigh_proc_dointvec_jiffies},
	{"delay_first_probe_time", neigh_proc_dointvec_jiffies},
	{"gc_stale_time", neigh_proc_dointvec_jiffies},
	{"unres_qlen_bytes", neigh_proc_int_nonneg},
	{"proxy_qlen", neigh_proc_int_nonneg},
	{"anycast_delay", neigh_proc_userhz},
	{"proxy_delay", neigh_proc_userhz},
	{"locktime", neigh_proc_userhz},
	{"unres_qlen", neigh_proc_unres_qlen},
	{"retrans_time_ms", neigh_proc_dointvec_ms_jiffies},
	{"base_reachable_time_ms", neigh_proc_dointvec_ms_jiffies},
	{"gc_interval", proc_dointvec_jiffies},
	{"gc_thresh1", neigh_proc_int_nonneg},
	{"gc_thresh2", neigh_proc_int_nonneg},
	{"gc_thresh3", neigh_proc_int_nonneg},
};

int *
file_value(neigh_parms *p, int i)
{
	constexpr int block_value[block_files] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 7, 3, 4};
	if (i < block_files)
		return &p->mcast_solicit + block_value[i];
	neigh_table *table = p->table;
	int *table_values[4] = {&table->gc_interval, &table->gc_thresh1, &table->gc_thresh2,
				&table->gc_thresh3};
	return table_values[i - block_files];
}

bool
serves_times(int i)
{
	return i == 3 || i == 4 || i == 13 || i == 14;
}

const char *
family_dir(int family)
{
	if (family == AF_INET)
		return "ipv4";
	if (family == AF_INET6)
		return "ipv6";
	panic("neighbour: no sysctl directory for family %d", family);
}

} // namespace

int
neigh_sysctl_register(net_device *dev, neigh_parms *parms, proc_handler handler)
{
	auto *t = static_cast<neigh_sysctl_table *>(kzalloc(sizeof(neigh_sysctl_table), GFP_KERNEL));
	if (!t)
		return -ENOBUFS;
	const int files = dev ? block_files : 19;
	for (int i = 0; i < files; i++) {
		sysctl_table &e = t->entries[i];
		e.procname = templates[i].name;
		e.data = file_value(parms, i);
		e.maxlen = sizeof(int);
		e.mode = 0644;
		e.handler = handler && serves_times(i) ? handler : templates[i].handler;
		e.extra1 = dev;
		e.extra2 = parms;
	}
	snprintf(t->path, sizeof(t->path), "net/%s/neigh/%s", family_dir(parms->table->family),
		 dev ? dev->name : "default");
	t->handle = register_net_sysctl(&init_net, t->path, t->entries);
	if (!t->handle) {
		kfree(t);
		return -ENOBUFS;
	}
	parms->sysctl_handle = t;
	return 0;
}

void
neigh_sysctl_unregister(neigh_parms *parms)
{
	neigh_sysctl_table *t = parms->sysctl_handle;
	if (!t)
		return;
	parms->sysctl_handle = nullptr;
	unregister_net_sysctl_table(t->handle);
	kfree(t);
}

} // namespace kernel
