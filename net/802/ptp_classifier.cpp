// The PTP classifier: recognises IEEE 1588 event messages (UDP port 319 over IPv4 or IPv6,
// or Ethernet type 0x88F7, each untagged or behind one VLAN tag) from the Ethernet header
// on, as a classic filter program would: a load past the frame ends in 0.
#include <kernel/net/dev/llc.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>

namespace kernel {

namespace {

constexpr u16 PTP_EV_PORT = 319;

// Big-endian reads at offsets from the Ethernet header; false past the frame.
struct frame_reader {
	const sk_buff *skb;
	int base;		// the Ethernet header's offset from data (zero or negative)

	bool
	bytes(unsigned off, u8 *out, int n) const
	{
		return skb_copy_bits(skb, base + int(off), out, n) == 0;
	}
	bool
	u8_at(unsigned off, u32 *v) const
	{
		u8 b;
		if (!bytes(off, &b, 1))
			return false;
		*v = b;
		return true;
	}
	bool
	u16_at(unsigned off, u32 *v) const
	{
		u8 b[2];
		if (!bytes(off, b, 2))
			return false;
		*v = u32(b[0]) << 8 | b[1];
		return true;
	}
};

// UDP to port 319 over IPv4 whose header starts at ip; the version sits 6 bytes into PTP.
u32
classify_v4(const frame_reader &r, unsigned ip, u32 cls)
{
	u32 proto, frag, ihl, port, version;
	if (!r.u8_at(ip + 9, &proto) || proto != IPPROTO_UDP)
		return 0;
	if (!r.u16_at(ip + 6, &frag) || (frag & 0x1FFF))
		return 0;
	if (!r.u8_at(ip, &ihl))
		return 0;
	const unsigned udp = ip + 4 * (ihl & 0x0F);
	if (!r.u16_at(udp + 2, &port) || port != PTP_EV_PORT)
		return 0;
	if (!r.u16_at(udp + 8, &version))
		return 0;
	return cls | (version & 0x0F);
}

u32
classify_v6(const frame_reader &r, unsigned ip, u32 cls)
{
	u32 next, port, version;
	if (!r.u8_at(ip + 6, &next) || next != IPPROTO_UDP)
		return 0;
	if (!r.u16_at(ip + 42, &port) || port != PTP_EV_PORT)
		return 0;
	if (!r.u16_at(ip + 48, &version))
		return 0;
	return cls | (version & 0x0F);
}

// A PTP message right behind the type at ptp: an event message has bit 3 of byte 0 clear.
u32
classify_l2(const frame_reader &r, unsigned ptp, u32 cls)
{
	u32 type, word;
	if (!r.u8_at(ptp, &type) || (type & 0x08) || !r.u16_at(ptp, &word))
		return 0;
	return cls | (word & 0x0F);
}

u32
classify_at(const frame_reader &r, unsigned type_off, u32 base)
{
	u32 type;
	if (!r.u16_at(type_off, &type))
		return 0;
	switch (type) {
	case ETH_P_IP:
		return classify_v4(r, type_off + 2, base | PTP_CLASS_V4);
	case ETH_P_IPV6:
		return classify_v6(r, type_off + 2, base | PTP_CLASS_V6);
	case ETH_P_1588:
		return classify_l2(r, type_off + 2, base | PTP_CLASS_L2);
	default:
		return 0;
	}
}

} // namespace

u32
ptp_classify_raw(const sk_buff *skb)
{
	const frame_reader r = {skb, -int(skb->data - (skb->head + skb->l2_off))};
	u32 type;
	if (!r.u16_at(12, &type))
		return 0;
	if (type == ETH_P_8021Q)
		return classify_at(r, 16, PTP_CLASS_VLAN);
	return classify_at(r, 12, 0);
}

} // namespace kernel
