// The header checksum, summed over the header's words as the output path sums it.
#include <kernel/net/ipv4/ip.h>
#include <lib/string.h>

namespace kernel {

u16
ip_send_check(iphdr *iph)
{
	iph->check = 0;
	const auto *bytes = reinterpret_cast<const u8 *>(iph);
	u32 sum = 0;
	for (unsigned i = 0; i < iph->ihl * 4u; i += 2)
		sum += u32(bytes[i]) | u32(bytes[i + 1]) << 8;
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	iph->check = static_cast<u16>(~sum);
	return iph->check;
}

} // namespace kernel
