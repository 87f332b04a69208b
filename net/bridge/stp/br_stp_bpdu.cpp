// 802.1D BPDUs on the wire: the LLC receiver of the spanning-tree SAP (DSAP and SSAP 0x42,
// control 0x03), decoding and checking received BPDUs, and building the 35-byte
// configuration and 4-byte topology-change BPDUs the bridge sends. Times travel in units
// of 1/256 s.
#include <kernel/errno.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/pkt_sched.h>

#include "../br_private.h"

namespace kernel {

namespace {

// Converts spanning-tree BPDUs between frames and bridge_config_bpdu. On receipt stp_rcv trims and
// checks the frame, finds the bridge port and takes the bridge lock, then receive_locked decodes
// the body and hands it to the protocol code. In the other direction the two send functions lay
// out a buffer and send_bpdu wraps it in LLC and 802.3 headers. Both directions do nothing unless
// the kernel runs STP on the bridge.
constexpr u8 LLC_SAP_BSPAN = 0x42;
constexpr u8 LLC_PDU_TYPE_U = 0x03;
constexpr unsigned LLC_HLEN = 3;
constexpr u8 BPDU_TYPE_CONFIG = 0x00;
constexpr u8 BPDU_TYPE_TCN = 0x80;
constexpr unsigned CONFIG_BPDU_LEN = 35;
constexpr unsigned TCN_BPDU_LEN = 4;
constexpr u8 FLAG_TOPOLOGY_CHANGE = 0x01;
constexpr u8 FLAG_TOPOLOGY_CHANGE_ACK = 0x80;
constexpr unsigned STP_HZ = 256;

void
put_time(u8 *dest, unsigned long j)
{
	// Rounds down, while get_time rounds up. If HZ is 1000, 2000 jiffies become 512, sent as bytes
	// 2 and 0; 512 converts back to 2000.
	const unsigned long t = j * STP_HZ / HZ;
	dest[0] = static_cast<u8>(t >> 8);
	dest[1] = static_cast<u8>(t);
}

unsigned long
get_time(const u8 *src)
{
	const unsigned long t = (static_cast<unsigned long>(src[0]) << 8) | src[1];
	// Adding STP_HZ - 1 rounds up, so a small nonzero time never becomes zero: if HZ is 1000, one
	// unit is 3.9 jiffies and yields 4.
	return (t * HZ + STP_HZ - 1) / STP_HZ;
}

// Serves as the continuation for NF_HOOK, run when the hook lets the frame pass.
int
bpdu_xmit(sk_buff *skb)
{
	return dev_queue_xmit(skb);
}

void
send_bpdu(bridge_port *p, const u8 *data, unsigned length)
{
	if (p->br->stp_enabled != BR_KERNEL_STP)
		return;
	net_device *dev = p->dev;
	// Atomic allocation, since BPDUs are sent under the bridge lock, where sleeping is not
	// allowed. On failure the BPDU is simply not sent. A configuration BPDU asks for 35 + 3 + 14 +
	// 16 = 68 bytes.
	sk_buff *skb = alloc_skb(length + LLC_HLEN + ETH_HLEN + 16, GFP_ATOMIC);
	if (!skb)
		return;
	// Leaves headroom for the Ethernet header that skb_push adds below, and 16 bytes more.
	skb_reserve(skb, ETH_HLEN + 16);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(ETH_P_802_2);
	skb->priority = TC_PRIO_CONTROL;
	u8 *llc = skb_put(skb, LLC_HLEN + length);
	llc[0] = LLC_SAP_BSPAN;
	llc[1] = LLC_SAP_BSPAN;
	llc[2] = LLC_PDU_TYPE_U;
	memcpy(llc + LLC_HLEN, data, length);
	// The 802.3 header: a length field in place of the type.
	auto *eth = reinterpret_cast<ethhdr *>(skb_push(skb, ETH_HLEN));
	memcpy(eth->h_dest, p->br->group_addr, 6);
	memcpy(eth->h_source, dev->dev_addr, 6);
	// The length covers the LLC header and the BPDU but not the Ethernet header: 38 for a
	// configuration BPDU, 7 for a topology-change one.
	eth->h_proto = cpu_to_be16(static_cast<u16>(LLC_HLEN + length));
	skb_reset_mac_header(skb);
	skb_reset_network_header(skb);
	(void)NF_HOOK(NFPROTO_BRIDGE, NF_BR_LOCAL_OUT, skb, nullptr, dev, bpdu_xmit);
}

void
receive_locked(bridge_port *p, sk_buff *skb, const u8 *buf, unsigned len) REQUIRES(p->br->lock)
{
	bridge_device *br = p->br;
	// The guard comes before any decoding, so a BPDU of any type shuts the port down.
	if (p->flags & BR_BPDU_GUARD) {
		printk(KERN_NOTICE "%s: BPDU received on blocked port %u(%s)\n", br->dev->name,
		       p->port_no, p->dev->name);
		bridge_stp_disable_port(p);
		return;
	}
	// Needs no length check here: stp_rcv has already made the four bytes of this type readable.
	if (buf[3] == BPDU_TYPE_TCN) {
		bridge_stp_received_tcn(p);
		return;
	}
	// buf[4] onwards may be read only after this check; stp_rcv pulls the whole 35 bytes only when
	// len reaches that size.
	if (buf[3] != BPDU_TYPE_CONFIG || len < CONFIG_BPDU_LEN)
		return;
	bridge_config_bpdu bpdu;
	bpdu.topology_change = buf[4] & FLAG_TOPOLOGY_CHANGE;
	bpdu.topology_change_ack = buf[4] & FLAG_TOPOLOGY_CHANGE_ACK;
	memcpy(&bpdu.root, buf + 5, 8);
	// Multi-byte fields are big-endian on the wire and assembled byte by byte, so neither
	// alignment nor CPU byte order matters. The identifiers are copied raw because they are
	// compared as bytes.
	bpdu.root_path_cost = static_cast<u32>(buf[13]) << 24 | static_cast<u32>(buf[14]) << 16 |
			      static_cast<u32>(buf[15]) << 8 | buf[16];
	memcpy(&bpdu.bridge_id, buf + 17, 8);
	bpdu.port_id = static_cast<u16>(buf[25] << 8 | buf[26]);
	bpdu.message_age = get_time(buf + 27);
	bpdu.max_age = get_time(buf + 29);
	bpdu.hello_time = get_time(buf + 31);
	bpdu.forward_delay = get_time(buf + 33);
	// Refusing these also protects the timer set in record_config_information, whose max_age -
	// message_age would otherwise wrap around.
	if (bpdu.message_age > bpdu.max_age) {
		if (net_ratelimit()) {
			// The source address follows the six destination bytes in the link header.
			const u8 *src = skb->head + skb->l2_off + 6;
			printk(KERN_NOTICE "%s: port %u config from %02x:%02x:%02x:%02x:%02x:%02x "
					   "(message_age %lul > max_age %lul)\n",
			       br->dev->name, p->port_no, src[0], src[1], src[2], src[3], src[4],
			       src[5], bpdu.message_age, bpdu.max_age);
		}
		return;
	}
	bridge_stp_received_config(p, &bpdu);
}

// Frames of the spanning-tree SAP; the frame is always freed here.
int
stp_rcv(sk_buff *skb, net_device *dev, packet_handler *, net_device *)
{
	{
		// An 802.3 frame ends where its length field says; the rest is link padding.
		const u8 *eth = skb->head + skb->l2_off;
		const unsigned length = static_cast<unsigned>(eth[12] << 8 | eth[13]);
		// A length field larger than the data present means a truncated frame, which is dropped.
		if (length > skb->len || pskb_trim(skb, length))
			goto out;
	}
	if (!pskb_may_pull(skb, LLC_HLEN + TCN_BPDU_LEN))
		goto out;
	{
		// A pull may have moved the head: the link header is found anew.
		const u8 *dest = skb->head + skb->l2_off;
		const u8 *llc = skb->data;
		// GARP applications share the SAP at 01:80:C2:00:00:2X; they are not ours.
		if (llc[0] != LLC_SAP_BSPAN || llc[1] != LLC_SAP_BSPAN || llc[2] != LLC_PDU_TYPE_U ||
		    (dest[5] & 0xF0) == 0x20)
			goto out;
		const u8 *buf = llc + LLC_HLEN;
		// Protocol identifier and version must all be zero, so an RSTP BPDU, which carries version
		// 2, is dropped.
		if (buf[0] || buf[1] || buf[2])
			goto out;
		bridge_port *p = br_port_get(dev);
		// The device must also have the bridge's own receive handler; a port pointer alone is not
		// enough.
		if (!p || dev->rx_handler != reinterpret_cast<void *>(bridge_port_rx_handler))
			goto out;
		bridge_device *br = p->br;
		// A configuration BPDU is read whole, however its frame is split.
		const unsigned len = skb->len - LLC_HLEN;
		if (len >= CONFIG_BPDU_LEN && !pskb_may_pull(skb, LLC_HLEN + CONFIG_BPDU_LEN))
			goto out;
		// The second pull may have moved the data, so both pointers are taken again before use.
		buf = skb->data + LLC_HLEN;
		dest = skb->head + skb->l2_off;
		// Held until the end of this block, which is why the refusals below jump to done, inside
		// it; the frame is freed after the lock is released.
		spin_guard guard(&br->lock);
		bridge_port_of(br, p);
		// State is checked under the lock, so a port disabled in the meantime is not processed.
		// The destination must be this bridge's group address.
		if (br->stp_enabled != BR_KERNEL_STP || !(br->dev->flags & IFF_UP) ||
		    p->state == BR_STATE_DISABLED || !ether_addr_equal(dest, br->group_addr))
			goto done;
		receive_locked(p, skb, buf, len);
	done:;
	}
out:
	kfree_skb(skb);
	return 0;
}

packet_handler stp_packet_handler = {
	.type = cpu_to_be16(ETH_P_802_2),
	.func = stp_rcv,
};

} // namespace

__init int
bridge_stp_sap_register()
{
	dev_add_pack(&stp_packet_handler);
	return 0;
}

void
bridge_stp_send_config(bridge_port *p, const bridge_config_bpdu *bpdu)
{
	// Zero filling supplies the protocol identifier and version, which are not written separately.
	u8 buf[CONFIG_BPDU_LEN] = {};
	buf[3] = BPDU_TYPE_CONFIG;
	// The flags are tested for truth rather than copied, since the decoder may store any nonzero
	// value in them.
	buf[4] = static_cast<u8>((bpdu->topology_change ? FLAG_TOPOLOGY_CHANGE : 0) |
				 (bpdu->topology_change_ack ? FLAG_TOPOLOGY_CHANGE_ACK : 0));
	memcpy(buf + 5, &bpdu->root, 8);
	buf[13] = static_cast<u8>(bpdu->root_path_cost >> 24);
	buf[14] = static_cast<u8>(bpdu->root_path_cost >> 16);
	buf[15] = static_cast<u8>(bpdu->root_path_cost >> 8);
	buf[16] = static_cast<u8>(bpdu->root_path_cost);
	memcpy(buf + 17, &bpdu->bridge_id, 8);
	buf[25] = static_cast<u8>(bpdu->port_id >> 8);
	buf[26] = static_cast<u8>(bpdu->port_id);
	put_time(buf + 27, bpdu->message_age);
	put_time(buf + 29, bpdu->max_age);
	put_time(buf + 31, bpdu->hello_time);
	put_time(buf + 33, bpdu->forward_delay);
	send_bpdu(p, buf, CONFIG_BPDU_LEN);
}

void
bridge_stp_send_tcn(bridge_port *p)
{
	const u8 buf[TCN_BPDU_LEN] = {0, 0, 0, BPDU_TYPE_TCN};
	send_bpdu(p, buf, TCN_BPDU_LEN);
}

} // namespace kernel
