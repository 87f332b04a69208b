// A device's interface identifier, taken from its link-layer address by link type, and
// the link-local address fe80::/64 made from it, which then goes through duplicate address
// detection.
#include <kernel/net/ipv6/addrconf.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if_arp.h>

#include "addrconf_internal.h"

namespace kernel {

namespace {

// EUI-64 from a 48-bit address: ff:fe in the middle and the universal/local bit flipped;
// a nonzero device id takes the middle instead and the bit stays.
int
eui64_from_eui48(u8 *eui, const u8 *addr, u16 dev_id)
{
	memcpy(eui, addr, 3);
	memcpy(eui + 5, addr + 3, 3);
	if (dev_id) {
		eui[3] = u8(dev_id >> 8);
		eui[4] = u8(dev_id);
	} else {
		eui[3] = 0xff;
		eui[4] = 0xfe;
		eui[0] ^= 2;
	}
	return 0;
}

// Private, documentation, multicast and similar IPv4 ranges have no global meaning.
bool
ipv4_is_private_or_special(u32 a)
{
	const struct {
		u32 net;
		unsigned plen;
	} ranges[] = {
		{0x00000000, 8},  {0x0a000000, 8},  {0x7f000000, 8},  {0xa9fe0000, 16},
		{0xac100000, 12}, {0xc0000200, 24}, {0xc0586300, 24}, {0xc0a80000, 16},
		{0xc6120000, 15}, {0xe0000000, 4},  {0xffffffff, 32},
	};
	for (const auto &r : ranges)
		if (((a ^ r.net) & (~0u << (32 - r.plen))) == 0)
			return true;
	return false;
}

int
isatap_identifier(u8 *eui, const u8 *v4)
{
	const u32 a = u32(v4[0]) << 24 | u32(v4[1]) << 16 | u32(v4[2]) << 8 | v4[3];
	if (a == 0)
		return -1;
	eui[0] = ipv4_is_private_or_special(a) ? 0x00 : 0x02;
	eui[1] = 0;
	eui[2] = 0x5e;
	eui[3] = 0xfe;
	memcpy(eui + 4, v4, 4);
	return 0;
}

} // namespace

int
addrconf_interface_id(u8 *eui, const net_device *dev)
{
	const u8 *a = dev->dev_addr;
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_FDDI:
		return dev->addr_len == 6 ? eui64_from_eui48(eui, a, dev->dev_id) : -1;
	case ARPHRD_ARCNET:
		if (dev->addr_len != 1)
			return -1;
		memset(eui, 0, 7);
		eui[7] = a[0];
		return 0;
	case ARPHRD_INFINIBAND:
		if (dev->addr_len != 20)
			return -1;
		memcpy(eui, a + 12, 8);
		eui[0] |= 2;
		return 0;
	case ARPHRD_IEEE1394:
		if (dev->addr_len != 16)
			return -1;
		memcpy(eui, a, 8);
		eui[0] ^= 2;
		return 0;
	case ARPHRD_IEEE802154:
	case ARPHRD_6LOWPAN:
		if (dev->addr_len != 8)
			return -1;
		memcpy(eui, a, 8);
		eui[0] ^= 2;
		return 0;
	case ARPHRD_TUNNEL6:
		return eui64_from_eui48(eui, dev->perm_addr, 0);
	case ARPHRD_SIT:
		return (dev->priv_flags & IFF_ISATAP) ? isatap_identifier(eui, a) : -1;
	case ARPHRD_IPGRE:
		return isatap_identifier(eui, a);
	default:
		return -1;
	}
}

void
addrconf_linklocal_generate(inet6_device *idev, bool fallback_route)
{
	in6_addr addr = {};
	addr.s6_addr32[0] = cpu_to_be32(0xfe800000);
	in6_addr prefix = addr;
	if (addrconf_interface_id(addr.s6_addr + 8, idev->dev) == 0) {
		inet6_address *ifp = inet6_address_create(idev, &addr, nullptr, 64,
							  IPV6_ADDR_LINKLOCAL, IFA_F_PERMANENT,
							  INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
		if (IS_ERR(ifp))
			return;
		addrconf_prefix_route_add(&prefix, 64, idev->dev, 0, 0);
		addrconf_dad_schedule(ifp);
		inet6_address_put(ifp);
	} else if (fallback_route) {
		addrconf_prefix_route_add(&prefix, 64, idev->dev, 0, 0);
	}
}

} // namespace kernel
