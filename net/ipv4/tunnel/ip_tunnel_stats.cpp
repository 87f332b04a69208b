// The statistics of a tunnel device: the counts its driver keeps per processor for what
// it took in and sent, and the error counts of its legacy block, as user space reads them
// (/proc/net/dev, the statistics directory in sysfs, link messages).
#include <kernel/net/ipv4/ip_tunnels.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/mm/percpu/percpu.h>
#include <lib/env.h>
#include <uapi/netlink/if_link.h>

namespace kernel {

namespace {

// One processor's counts, read as one: the 64-bit words take two loads each.
pcpu_sw_netstats
tunnel_counts_read(const pcpu_sw_netstats *s)
{
	pcpu_sw_netstats copy;
	unsigned start;
	do {
		irq_guard irqs_off;
		start = seqcount_read_begin(&s->sync);
		copy.rx_packets = s->rx_packets;
		copy.rx_bytes = s->rx_bytes;
		copy.tx_packets = s->tx_packets;
		copy.tx_bytes = s->tx_bytes;
	} while (seqcount_read_retry(&s->sync, start));
	return copy;
}

} // namespace

link_stats64 *
ip_tunnel_get_stats64(net_device *dev, link_stats64 *storage)
{
	if (dev->tstats) {
		for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
			const pcpu_sw_netstats c = tunnel_counts_read(per_cpu_ptr(dev->tstats, cpu));
			storage->rx_packets += c.rx_packets;
			storage->tx_packets += c.tx_packets;
			storage->rx_bytes += c.rx_bytes;
			storage->tx_bytes += c.tx_bytes;
		}
	}
	const net_device_stats &legacy = dev->stats;
	storage->multicast = legacy.multicast;
	storage->rx_crc_errors = legacy.rx_crc_errors;
	storage->rx_fifo_errors = legacy.rx_fifo_errors;
	storage->rx_length_errors = legacy.rx_length_errors;
	storage->rx_frame_errors = legacy.rx_frame_errors;
	storage->rx_errors = legacy.rx_errors;
	storage->tx_fifo_errors = legacy.tx_fifo_errors;
	storage->tx_carrier_errors = legacy.tx_carrier_errors;
	storage->tx_dropped = legacy.tx_dropped;
	storage->tx_aborted_errors = legacy.tx_aborted_errors;
	storage->tx_errors = legacy.tx_errors;
	storage->collisions = legacy.collisions;
	return storage;
}

} // namespace kernel
