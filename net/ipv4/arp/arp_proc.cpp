// /proc/net/arp: one line per ARP entry (NOARP entries left out), then the published
// (proxy) addresses, walked by the neighbour cache's iterator.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/if_arp.h>

#include "arp_internal.h"

namespace kernel {

namespace {

// Hexadecimal bytes joined by ':', at most 9 of them.
void
arp_format_hw_hex(char *out, const u8 *addr, unsigned len)
{
	static const char digits[] = "0123456789abcdef";
	unsigned k = 0;
	for (unsigned j = 0; j < len && j < 9; j++) {
		if (j)
			out[k++] = ':';
		out[k++] = digits[addr[j] >> 4];
		out[k++] = digits[addr[j] & 15];
	}
	out[k] = 0;
}

// An AX.25 call sign: six shifted characters without spaces, '-', the station id.
void
arp_format_callsign(char *out, const u8 *addr)
{
	unsigned k = 0;
	for (unsigned j = 0; j < 6; j++) {
		const char c = static_cast<char>(addr[j] >> 1);
		if (c != ' ')
			out[k++] = c;
	}
	snprintf(out + k, 8, "-%d", (addr[6] >> 1) & 0x0f);
}

void
arp_show_entry(seq_file *m, neighbour *n)
{
	const net_device *dev = n->dev;
	char hw[3 * 9 + 1];
	u8 link_addr[MAX_LINK_ADDR_LEN];
	unsigned seq;
	do {
		seq = seqcount_read_begin(&n->link_addr_seq);
		memcpy(link_addr, n->link_addr, dev->addr_len);
	} while (seqcount_read_retry(&n->link_addr_seq, seq));
	if ((dev->type == ARPHRD_AX25 || dev->type == ARPHRD_NETROM) && dev->addr_len >= 7)
		arp_format_callsign(hw, link_addr);
	else
		arp_format_hw_hex(hw, link_addr, dev->addr_len);
	char ip[16];
	snprintf(ip, sizeof(ip), "%pI4", n->key);
	seq_printf(m, "%-16s 0x%-10x0x%-10x%s     *        %s\n", ip, unsigned(dev->type),
		   unsigned(arp_state_to_flags(n->state)), hw, dev->name);
}

void
arp_show_proxy(seq_file *m, const proxy_neighbour *pn)
{
	const net_device *dev = pn->dev;
	char ip[16];
	snprintf(ip, sizeof(ip), "%pI4", pn->key);
	seq_printf(m, "%-16s 0x%-10x0x%-10x%s     *        %s\n", ip,
		   dev ? unsigned(dev->type) : 0u, unsigned(ATF_PUBL | ATF_PERM),
		   "00:00:00:00:00:00", dev ? dev->name : "*");
}

void *
arp_seq_start(seq_file *seq, s64 *pos) ACQUIRE(bh_off)
{
	return neigh_seq_start(seq, pos, &arp_tbl, NEIGH_SEQ_SKIP_NOARP);
}

int
arp_seq_show(seq_file *m, void *v)
{
	if (v == NEIGH_SEQ_START_TOKEN) {
		seq_puts(m, "IP address       HW type     Flags       HW address            Mask     "
			    "Device\n");
		return 0;
	}
	const auto *state = static_cast<const neigh_seq_state *>(m->private_data);
	if (state->flags & NEIGH_SEQ_IS_PNEIGH)
		arp_show_proxy(m, static_cast<const proxy_neighbour *>(v));
	else
		arp_show_entry(m, static_cast<neighbour *>(v));
	return 0;
}

const seq_operations arp_seq_ops = {
	.start = arp_seq_start,
	.stop = neigh_seq_stop,
	.next = neigh_seq_next,
	.show = arp_seq_show,
};

int
arp_seq_open(inode *node, file *f)
{
	return seq_open_net(node, f, &arp_seq_ops, sizeof(neigh_seq_state));
}

const file_operations arp_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = arp_seq_open,
	.release = seq_release_net,
};

int
arp_proc_net_init(net_namespace *)
{
	return proc_create_data("arp", 0444, proc_net_initial.proc_net, &arp_seq_fops, nullptr)
		       ? 0
		       : -ENOMEM;
}

void
arp_proc_net_exit(net_namespace *)
{
	remove_proc_entry("arp", proc_net_initial.proc_net);
}

} // namespace

pernet_ops arp_proc_pernet_ops = {
	.list = {},
	.init = arp_proc_net_init,
	.exit = arp_proc_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace kernel
