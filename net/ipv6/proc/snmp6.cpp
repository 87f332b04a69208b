// /proc/net/snmp6 and /proc/net/dev_snmp6/<device>: the IPv6, ICMPv6 and ICMPv6-message
// counters, by name (and, for message types, by number once nonzero), then the UDP and
// UDP-Lite counters of the namespace.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include "ipv6_proc.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/text/vsprintf.h>

#include "ipv6_proc_internal.h"

namespace kernel {

namespace {

proc_dir_entry *dev_snmp6_dir;

// The order of the IPv6 lines.
constexpr ipv6_stat ipv6_line_order[] = {
	IPSTATS6_INRECEIVES,	  IPSTATS6_INHDRERRORS,	   IPSTATS6_INTOOBIGERRORS,
	IPSTATS6_INNOROUTES,	  IPSTATS6_INADDRERRORS,   IPSTATS6_INUNKNOWNPROTOS,
	IPSTATS6_INTRUNCATEDPKTS, IPSTATS6_INDISCARDS,	   IPSTATS6_INDELIVERS,
	IPSTATS6_OUTFORWDATAGRAMS, IPSTATS6_OUTREQUESTS,   IPSTATS6_OUTDISCARDS,
	IPSTATS6_OUTNOROUTES,	  IPSTATS6_REASMTIMEOUT,   IPSTATS6_REASMREQDS,
	IPSTATS6_REASMOKS,	  IPSTATS6_REASMFAILS,	   IPSTATS6_FRAGOKS,
	IPSTATS6_FRAGFAILS,	  IPSTATS6_FRAGCREATES,	   IPSTATS6_INMCASTPKTS,
	IPSTATS6_OUTMCASTPKTS,	  IPSTATS6_INOCTETS,	   IPSTATS6_OUTOCTETS,
	IPSTATS6_INMCASTOCTETS,	  IPSTATS6_OUTMCASTOCTETS, IPSTATS6_INBCASTOCTETS,
	IPSTATS6_OUTBCASTOCTETS,  IPSTATS6_NOECTPKTS,	   IPSTATS6_ECT1PKTS,
	IPSTATS6_ECT0PKTS,	  IPSTATS6_CEPKTS,
};
static_assert(sizeof(ipv6_line_order) / sizeof(ipv6_line_order[0]) == 32);

struct named_counter {
	const char *name;
	unsigned index;
};

constexpr named_counter icmp6_lines[] = {
	{"Icmp6InMsgs", ICMP6_MIB_INMSGS},	   {"Icmp6InErrors", ICMP6_MIB_INERRORS},
	{"Icmp6OutMsgs", ICMP6_MIB_OUTMSGS},	   {"Icmp6OutErrors", ICMP6_MIB_OUTERRORS},
	{"Icmp6InCsumErrors", ICMP6_MIB_CSUMERRORS},
};

constexpr const char *udp_line_names[] = {
	"InDatagrams", "NoPorts", "InErrors", "OutDatagrams", "RcvbufErrors", "SndbufErrors",
	"InCsumErrors",
};

const char *
icmp6_type_name(unsigned type)
{
	switch (type) {
	case 1: return "DestUnreachs";
	case 2: return "PktTooBigs";
	case 3: return "TimeExcds";
	case 4: return "ParmProblems";
	case 128: return "Echos";
	case 129: return "EchoReplies";
	case 130: return "GroupMembQueries";
	case 131: return "GroupMembResponses";
	case 132: return "GroupMembReductions";
	case 133: return "RouterSolicits";
	case 134: return "RouterAdvertisements";
	case 135: return "NeighborSolicits";
	case 136: return "NeighborAdvertisements";
	case 137: return "Redirects";
	case 143: return "MLDv2Reports";
	default: return nullptr;
	}
}

void
show_ipv6_block(seq_file *m, const ipv6_mib *mib)
{
	for (const ipv6_stat field : ipv6_line_order)
		seq_printf(m, "%-32s\t%llu\n", ipv6_stat_names[field],
			   static_cast<unsigned long long>(mib->ipv6[field]));
}

void
show_icmp6_block(seq_file *m, const ipv6_mib *mib)
{
	for (const named_counter &c : icmp6_lines)
		seq_printf(m, "%-32s\t%lu\n", c.name, static_cast<unsigned long>(mib->icmpv6[c.index]));
	char name[32];
	for (unsigned i = 0; i < ICMP6MSG_MIB_MAX; i++) {
		const char *type = icmp6_type_name(i % 256);
		if (!type)
			continue;
		snprintf(name, sizeof(name), "Icmp6%s%s", i < 256 ? "In" : "Out", type);
		seq_printf(m, "%-32s\t%lu\n", name, static_cast<unsigned long>(mib->icmpv6msg[i]));
	}
	for (unsigned i = 0; i < ICMP6MSG_MIB_MAX; i++) {
		if (!mib->icmpv6msg[i])
			continue;
		snprintf(name, sizeof(name), "Icmp6%sType%u", i < 256 ? "In" : "Out", i % 256);
		seq_printf(m, "%-32s\t%lu\n", name, static_cast<unsigned long>(mib->icmpv6msg[i]));
	}
}

void
show_udp_block(seq_file *m, const char *prefix, const u32 *block)
{
	char name[32];
	for (unsigned i = 0; i < sizeof(udp_line_names) / sizeof(udp_line_names[0]); i++) {
		snprintf(name, sizeof(name), "%s%s", prefix, udp_line_names[i]);
		seq_printf(m, "%-32s\t%lu\n", name, static_cast<unsigned long>(block[i + 1]));
	}
}

int
snmp6_show(seq_file *m, void *)
{
	const ipv6_mib *mib = init_net.ipv6.mib;
	if (!mib)
		return 0;
	show_ipv6_block(m, mib);
	show_icmp6_block(m, mib);
	show_udp_block(m, "Udp6", mib->udp6);
	show_udp_block(m, "UdpLite6", mib->udplite6);
	return 0;
}

int
snmp6_open(inode *node, file *f)
{
	return single_open_net(node, f, snmp6_show);
}

const file_operations snmp6_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = snmp6_open,
	.release = single_release_net,
};

int
dev_snmp6_show(seq_file *m, void *)
{
	const auto *idev = static_cast<const inet6_device *>(m->private_data);
	seq_printf(m, "%-32s\t%u\n", "ifIndex", unsigned(idev->dev->ifindex));
	show_ipv6_block(m, &idev->stats);
	show_icmp6_block(m, &idev->stats);
	return 0;
}

int
dev_snmp6_open(inode *node, file *f)
{
	return single_open(f, dev_snmp6_show, PDE_DATA(node));
}

const file_operations dev_snmp6_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = dev_snmp6_open,
	.release = single_release,
};

} // namespace

int
ipv6_snmp_proc_init()
{
	proc_dir_entry *net = proc_net_initial.proc_net;
	if (!proc_create_data("snmp6", 0444, net, &snmp6_fops, nullptr))
		return -ENOMEM;
	dev_snmp6_dir = proc_mkdir("dev_snmp6", net);
	if (!dev_snmp6_dir) {
		remove_proc_entry("snmp6", net);
		return -ENOMEM;
	}
	return 0;
}

void
ipv6_snmp_proc_exit()
{
	proc_dir_entry *net = proc_net_initial.proc_net;
	remove_proc_entry("dev_snmp6", net);
	dev_snmp6_dir = nullptr;
	remove_proc_entry("snmp6", net);
}

int
ipv6_dev_snmp_register(inet6_device *idev)
{
	if (!idev || !idev->dev)
		return -EINVAL;
	if (!dev_snmp6_dir)
		return -ENOENT;
	idev->stats_file = proc_create_data(idev->dev->name, 0444, dev_snmp6_dir,
					    &dev_snmp6_fops, idev);
	return idev->stats_file ? 0 : -ENOMEM;
}

int
ipv6_dev_snmp_unregister(inet6_device *idev)
{
	if (!dev_snmp6_dir)
		return -ENOENT;
	if (!idev->stats_file)
		return -EINVAL;
	proc_remove(idev->stats_file);
	idev->stats_file = nullptr;
	return 0;
}

} // namespace kernel
