// Link statistics of wireless devices: the statistics command and /proc/net/wireless. A
// record is read once as "updated": showing it clears its updated bits.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/string.h>

#include "wext_private.h"

namespace kernel {

namespace {

// Passes a driver's link record to user space by two routes, a command handler and a seq_file
// table, which both fetch it through wext_driver_stats. The table prints a header at position 0
// and then one device of init_net per position, with the RTNL lock held from start to stop. Both
// routes clear updated bits in the record the driver handed out, not in a copy.
constexpr u8 QUAL_UPDATED = 0x1, LEVEL_UPDATED = 0x2, NOISE_UPDATED = 0x4, QUAL_DBM = 0x8;

net_device *
device_at(s64 pos)
{
	net_device *dev;
	// Position 1 is the first device, since 0 is the header. A position past the last device gives
	// null, which ends the walk.
	for_each_netdev(&init_net, dev)
		if (--pos == 0)
			return dev;
	return nullptr;
}

void *
wext_proc_start(seq_file *, s64 *pos) ACQUIRE(rtnl_mutex)
{
	// seq_file calls stop even when start returned null, so the lock has to be taken before either
	// return.
	rtnl_lock();
	if (!*pos)
		return SEQ_START_TOKEN;
	return device_at(*pos);
}

void *
wext_proc_next(seq_file *, void *, s64 *pos)
{
	++*pos;
	return device_at(*pos);
}

void
wext_proc_stop(seq_file *, void *) RELEASE(rtnl_mutex)
{
	rtnl_unlock();
}

int
level(u8 value, u8 updated)
{
	// A dBm level is stored as a byte 256 too high: 200 means -56 with the flag set and plain 200
	// without it.
	return (updated & QUAL_DBM) ? int(value) - 256 : int(value);
}

char
mark(u8 updated, u8 bit)
{
	return (updated & bit) ? '.' : ' ';
}

int
wext_proc_show(seq_file *m, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(m, "Inter-| sta-|   Quality        |   Discarded packets               | "
			      "Missed | WE\n face | tus | link level noise |  nwid  crypt   frag  "
			      "retry   misc | beacon | %d\n", int(WE_VERSION));
		return 0;
	}
	auto *dev = static_cast<net_device *>(v);
	wext_stats *s = wext_driver_stats(dev);
	wext_stats zero{};
	if (!s) {
		// A device with handlers but no record still gets a row, all zeros; one without handlers
		// gets none.
		if (!dev->wireless_handlers)
			return 0;
		s = &zero;
	}
	const u8 u = s->qual.updated;
	seq_printf(m, "%6s: %04x  %3d%c  %3d%c  %3d%c  %6d %6d %6d %6d %6d   %6d\n", dev->name,
		   s->status, s->qual.qual, mark(u, QUAL_UPDATED), level(s->qual.level, u),
		   mark(u, LEVEL_UPDATED), level(s->qual.noise, u), mark(u, NOISE_UPDATED),
		   int(s->discard_nwid), int(s->discard_code), int(s->discard_fragment),
		   int(s->discard_retries), int(s->discard_misc), int(s->miss_beacon));
	s->qual.updated &= ~(QUAL_UPDATED | LEVEL_UPDATED | NOISE_UPDATED);
	return 0;
}

const seq_operations wext_proc_ops = {
	.start = wext_proc_start,
	.stop = wext_proc_stop,
	.next = wext_proc_next,
	.show = wext_proc_show,
};

int
wext_proc_open(inode *, file *f)
{
	return seq_open(f, &wext_proc_ops);
}

const file_operations wext_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = wext_proc_open,
	.release = seq_release,
};

} // namespace

wext_stats *
wext_driver_stats(net_device *dev)
{
	const auto *h = static_cast<const wext_handler_table *>(dev->wireless_handlers);
	return h && h->get_wireless_stats ? h->get_wireless_stats(dev) : nullptr;
}

int
wext_get_stats_handler(net_device *dev, wext_request_info *, wext_data *wrqu, char *extra)
{
	wext_stats *s = wext_driver_stats(dev);
	if (!s)
		return -EOPNOTSUPP;
	// The copy comes before the clearing, so the caller still sees which values were fresh. Only a
	// request with nonzero flags clears them.
	memcpy(extra, s, sizeof *s);
	wrqu->data.length = sizeof *s;
	if (wrqu->data.flags)
		s->qual.updated &= ~(QUAL_UPDATED | LEVEL_UPDATED | NOISE_UPDATED);
	return 0;
}

int
wext_proc_net_init(net_namespace *)
{
	return proc_create("wireless", 0444, proc_net_initial.proc_net, &wext_proc_fops) ? 0
											 : -ENOMEM;
}

void
wext_proc_net_exit(net_namespace *)
{
	remove_proc_entry("wireless", proc_net_initial.proc_net);
}

} // namespace kernel
