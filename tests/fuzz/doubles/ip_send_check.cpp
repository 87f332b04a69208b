// The header checksum, summed over the header's words as the output path sums it: its
// check of a received header (0 when right) and the sender's filling in.
#include <kernel/net/ipv4/ip.h>
#include <lib/string.h>

namespace kernel {

u16
ip_fast_csum(const void *header, unsigned ihl)
{
	const auto *bytes = static_cast<const u8 *>(header);
	u32 sum = 0;
	for (unsigned i = 0; i < ihl * 4u; i += 2)
		sum += u32(bytes[i]) | u32(bytes[i + 1]) << 8;
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return static_cast<u16>(~sum);
}

u16
ip_send_check(iphdr *iph)
{
	iph->check = 0;
	iph->check = ip_fast_csum(iph, iph->ihl);
	return iph->check;
}

} // namespace kernel
