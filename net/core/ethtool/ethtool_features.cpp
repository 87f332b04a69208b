// Offload features through ethtool: the 44 feature names (string set 4), the legacy
// one-feature commands and flag word, and the feature-word commands. Changes go into the
// wanted features and through the device layer's recomputation, which lets the driver veto;
// the dispatcher announces a change of the active set once the request is over.
#include <kernel/errno.h>
#include <kernel/uaccess/uaccess.h>

#include "ethtool_internal.h"

namespace kernel {

// Translates between the encodings ethtool users speak (one value per legacy command, a flag word,
// pairs of 32-bit blocks) and the device's single feature mask, in which a feature's bit number is
// its index in this table. The getters read the active set, and the block getter also shows the
// changeable and wanted sets. The setters cut or check a request against hw_features, then all end
// in wanted_features_apply, which needs RTNL held. The active set may still differ from the wanted
// one afterwards, and only ethtool_set_features reports that to the caller.
const char ethtool_feature_names[ETHTOOL_FEATURE_COUNT][ETH_GSTRING_LEN] = {
	"tx-scatter-gather", "tx-checksum-ipv4", "", "tx-checksum-ip-generic",
	"tx-checksum-ipv6", "highdma", "tx-scatter-gather-fraglist", "tx-vlan-hw-insert",
	"rx-vlan-hw-parse", "rx-vlan-filter", "vlan-challenged", "tx-generic-segmentation",
	"tx-lockless", "netns-local", "rx-gro", "rx-lro",
	"tx-tcp-segmentation", "tx-udp-fragmentation", "tx-gso-robust",
	"tx-tcp-ecn-segmentation", "tx-tcp6-segmentation", "tx-fcoe-segmentation",
	"tx-gre-segmentation", "",
	"tx-ipip-segmentation", "tx-sit-segmentation", "tx-udp_tnl-segmentation", "",
	"tx-mpls-segmentation", "tx-checksum-fcoe-crc", "tx-checksum-sctp", "fcoe-mtu",
	"rx-ntuple-filter", "rx-hashing", "rx-checksum", "tx-nocache-copy", "loopback",
	"rx-fcs", "rx-all", "tx-vlan-stag-hw-insert", "rx-vlan-stag-hw-parse",
	"rx-vlan-stag-filter", "l2-fwd-offload", "busy-poll",
};

namespace {

// What the user can never change: VLAN-challenged, lockless transmit, namespace-local.
constexpr netdev_features_t never_changed = NETIF_F_VLAN_CHALLENGED | NETIF_F_LLTX |
					    NETIF_F_NETNS_LOCAL;
// Bits 10, 12 and 13: 0x400 + 0x1000 + 0x2000.
static_assert(never_changed == 0x3400);
// The low 44 bits. The one must have the wide type before the shift, since shifting a 32-bit value
// by 44 is undefined.
constexpr netdev_features_t known_features = (netdev_features_t{1} << ETHTOOL_FEATURE_COUNT) - 1;

// The features one legacy command pair stands for (the getter's number or the setter's).
netdev_features_t
legacy_feature_mask(u32 cmd)
{
	switch (cmd) {
	case ETHTOOL_GRXCSUM:
	case ETHTOOL_SRXCSUM:
		return NETIF_F_RXCSUM;
	case ETHTOOL_GTXCSUM:
	case ETHTOOL_STXCSUM:
		return NETIF_F_ALL_CSUM | NETIF_F_SCTP_CSUM;
	case ETHTOOL_GSG:
	case ETHTOOL_SSG:
		return NETIF_F_SG;
	case ETHTOOL_GTSO:
	case ETHTOOL_STSO:
		return NETIF_F_ALL_TSO;
	case ETHTOOL_GUFO:
	case ETHTOOL_SUFO:
		return NETIF_F_UFO;
	case ETHTOOL_GGSO:
	case ETHTOOL_SGSO:
		return NETIF_F_GSO;
	case ETHTOOL_GGRO:
	case ETHTOOL_SGRO:
		return NETIF_F_GRO;
	}
	// An empty mask makes the getter report 0 and the setter answer EOPNOTSUPP.
	return 0;
}

// The legacy flag word's bits and the feature each stands for.
constexpr struct {
	u32 flag;
	netdev_features_t feature;
} legacy_flags[] = {
	{ETH_FLAG_TXVLAN, NETIF_F_HW_VLAN_CTAG_TX},
	{ETH_FLAG_RXVLAN, NETIF_F_HW_VLAN_CTAG_RX},
	{ETH_FLAG_LRO, NETIF_F_LRO},
	{ETH_FLAG_NTUPLE, netdev_feature(32)},
	{ETH_FLAG_RXHASH, netdev_feature(33)},
};

// Bits set in mapped but clear in the result are features the user asked to switch off; without
// mapped they would look the same as features the flag word cannot express.
netdev_features_t
flags_to_features(u32 flags, netdev_features_t *mapped)
{
	netdev_features_t features = 0;
	*mapped = 0;
	for (const auto &f : legacy_flags) {
		*mapped |= f.feature;
		if (flags & f.flag)
			features |= f.feature;
	}
	return features;
}

void
wanted_features_apply(net_device *dev, netdev_features_t mask, netdev_features_t values)
	REQUIRES(rtnl_mutex)
{
	// Bits outside mask keep their earlier wish. With wanted 0b0110, mask 0b0011 and values 0b0001
	// the result is 0b0101.
	dev->wanted_features = (dev->wanted_features & ~mask) | (values & mask);
	(void)netdev_features_recompute(dev);
}

} // namespace

int
ethtool_get_legacy_feature(net_device *dev, u32 cmd, user_ptr<void> user)
{
	// One active feature of a group is enough to report 1.
	const ethtool_value record = {cmd, (dev->features & legacy_feature_mask(cmd)) != 0};
	return copy_to_user(user, &record, sizeof record) ? -EFAULT : 0;
}

int
ethtool_set_legacy_feature(net_device *dev, u32 cmd, user_ptr<void> user) REQUIRES(rtnl_mutex)
{
	ethtool_value record;
	if (copy_from_user(&record, user, sizeof record))
		return -EFAULT;
	// A group is switched only as far as the device can change it; the request fails only when
	// nothing of the group is left.
	const netdev_features_t mask = legacy_feature_mask(cmd) & dev->hw_features;
	if (!mask)
		return -EOPNOTSUPP;
	wanted_features_apply(dev, mask, record.data ? mask : 0);
	return 0;
}

int
ethtool_get_flags(net_device *dev, u32 cmd, user_ptr<void> user)
{
	ethtool_value record = {cmd, 0};
	for (const auto &f : legacy_flags)
		if (dev->features & f.feature)
			record.data |= f.flag;
	return copy_to_user(user, &record, sizeof record) ? -EFAULT : 0;
}

int
ethtool_set_flags(net_device *dev, u32, user_ptr<void> user) REQUIRES(rtnl_mutex)
{
	ethtool_value record;
	if (copy_from_user(&record, user, sizeof record))
		return -EFAULT;
	constexpr u32 known = ETH_FLAG_TXVLAN | ETH_FLAG_RXVLAN | ETH_FLAG_LRO | ETH_FLAG_NTUPLE |
			      ETH_FLAG_RXHASH;
	static_assert(known == 0x18008180);
	if (record.data & ~known)
		return -EINVAL;
	netdev_features_t mapped;
	const netdev_features_t requested = flags_to_features(record.data, &mapped);
	// The comparison is with the active set, so a flag that already matches it leaves the wanted
	// bit alone.
	const netdev_features_t changed = (dev->features ^ requested) & mapped;
	// One unchangeable feature refuses the whole request before anything is applied: EINVAL if
	// changeable ones were mixed in, EOPNOTSUPP if there were none.
	if (changed & ~dev->hw_features)
		return (changed & dev->hw_features) ? -EINVAL : -EOPNOTSUPP;
	wanted_features_apply(dev, changed, requested);
	return 0;
}

int
ethtool_get_features(net_device *dev, u32 cmd, user_ptr<void> user) REQUIRES(rtnl_mutex)
{
	ethtool_gfeatures header;
	if (copy_from_user(&header, user, sizeof header))
		return -EFAULT;
	ethtool_get_features_block blocks[2];
	for (unsigned i = 0; i < 2; i++) {
		const unsigned shift = 32 * i;
		blocks[i] = {u32(dev->hw_features >> shift), u32(dev->wanted_features >> shift),
			     u32(dev->features >> shift), u32(never_changed >> shift)};
	}
	// The user's size must be read before the header is overwritten. A size of 0 or 1 gets that
	// many blocks and 5 gets two, while the returned header says 2 each time, so a caller can
	// learn the size it needs.
	const u32 count = header.size < 2 ? header.size : 2;
	header = {cmd, 2};
	if (copy_to_user(user, &header, sizeof header) ||
	    copy_to_user(ethtool_user_at(user, sizeof header), blocks, count * sizeof blocks[0]))
		return -EFAULT;
	return 0;
}

int
ethtool_set_features(net_device *dev, u32, user_ptr<void> user) REQUIRES(rtnl_mutex)
{
	ethtool_sfeatures header;
	if (copy_from_user(&header, user, sizeof header))
		return -EFAULT;
	if (header.size != 2)
		return -EINVAL;
	ethtool_set_features_block blocks[2];
	if (copy_from_user(blocks, ethtool_user_at(user, sizeof header), sizeof blocks))
		return -EFAULT;
	// Block 1 carries bits 32 and up: a 1 in its valid word names bit 32, rx-ntuple-filter.
	// Widening before the shift keeps those bits.
	netdev_features_t valid = blocks[0].valid | netdev_features_t{blocks[1].valid} << 32;
	const netdev_features_t requested =
		blocks[0].requested | netdev_features_t{blocks[1].requested} << 32;
	if (valid & (never_changed | ~known_features))
		return -EINVAL;
	int result = 0;
	// Unlike the flag word, unsupported features are dropped and the rest still applied, with the
	// positive result telling the caller so.
	if (valid & ~dev->hw_features) {
		valid &= dev->hw_features;
		result |= ETHTOOL_F_UNSUPPORTED;
	}
	wanted_features_apply(dev, valid, requested);
	// This must follow the recomputation, which settles the active set. Only features this request
	// named count, so an older unmet wish raises no flag.
	if ((dev->wanted_features ^ dev->features) & valid)
		result |= ETHTOOL_F_WISH;
	return result;
}

} // namespace kernel
