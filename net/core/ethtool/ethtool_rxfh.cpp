// Receive flow classification and hashing through ethtool: the classification records
// (rules, rule counts and locations), the RSS indirection table and the RSS configuration
// of table and key. Every table entry from the user is checked against the receive-ring
// count the driver reports before the driver sees the table.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/uaccess/uaccess.h>

#include "ethtool_internal.h"

namespace kernel {

namespace {

// The classification commands use the whole record, except the two hash-field commands,
// which predate it and carry only its first 16 bytes. The rest of *info is zeroed.
size_t
rxnfc_size(u32 cmd)
{
	return cmd == ETHTOOL_GRXFH || cmd == ETHTOOL_SRXFH ? 16 : sizeof(ethtool_rxnfc);
}

int
rxnfc_read(u32 cmd, user_ptr<void> user, ethtool_rxnfc *info)
{
	*info = {};
	return copy_from_user(info, user, rxnfc_size(cmd)) ? -EFAULT : 0;
}

constexpr u32 max_rules = 1048576;

// The driver's receive-ring count.
int
rx_ring_count(net_device *dev, u32 *rings)
{
	ethtool_rxnfc info{};
	info.cmd = ETHTOOL_GRXRINGS;
	const int err = dev->ethtool_ops->get_rxnfc(dev, &info, nullptr);
	if (err)
		return err;
	*rings = info.data > 0xFFFFFFFF ? 0xFFFFFFFF : u32(info.data);
	return 0;
}

// The table of size entries: the default spread over the rings, or the user's entries
// at user, each below the ring count. Without rings no table is valid (and the spread
// would divide by zero).
int
indir_table_fill(u32 *indir, u32 size, u32 rings, user_ptr<void> user, bool from_user)
{
	if (!rings)
		return -EINVAL;
	if (!from_user) {
		for (u32 i = 0; i < size; i++)
			indir[i] = i % rings;
		return 0;
	}
	if (copy_from_user(indir, user, size_t(size) * sizeof(u32)))
		return -EFAULT;
	for (u32 i = 0; i < size; i++)
		if (indir[i] >= rings)
			return -EINVAL;
	return 0;
}

// The device's indirection and key sizes from the slots it has.
void
rxfh_sizes(net_device *dev, u32 *indir_size, u32 *key_size)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	*indir_size = ops->get_rxfh_indir_size ? ops->get_rxfh_indir_size(dev) : 0;
	*key_size = ops->get_rxfh_key_size ? ops->get_rxfh_key_size(dev) : 0;
}

// The device's sizes and the user's header of an RSS configuration request: a device
// with neither table nor key has no configuration, and only context 0 exists.
int
rxfh_header_read(net_device *dev, user_ptr<void> user, ethtool_rxfh *rxfh, u32 *indir_size,
		 u32 *key_size)
{
	rxfh_sizes(dev, indir_size, key_size);
	if (!*indir_size && !*key_size)
		return -EOPNOTSUPP;
	if (copy_from_user(rxfh, user, sizeof *rxfh))
		return -EFAULT;
	if (rxfh->rss_context || rxfh->rsvd[0] || rxfh->rsvd[1])
		return -EINVAL;
	return 0;
}

void *
rxfh_buffer(u32 entries, u32 key_size)
{
	const u64 bytes = u64(entries) * sizeof(u32) + key_size;
	if (bytes > KMALLOC_MAX_SIZE)
		return nullptr;
	return ethtool_buffer_alloc(size_t(bytes), 1);
}

} // namespace

int
ethtool_get_rxnfc(net_device *dev, u32 cmd, user_ptr<void> user)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxnfc)
		return -EOPNOTSUPP;
	ethtool_rxnfc info;
	if (rxnfc_read(cmd, user, &info))
		return -EFAULT;
	u32 *rules = nullptr;
	const u32 rule_count = cmd == ETHTOOL_GRXCLSRLALL ? info.rule_cnt : 0;
	if (rule_count) {
		if (rule_count > max_rules)
			return -ENOMEM;
		rules = static_cast<u32 *>(ethtool_buffer_alloc(rule_count, sizeof(u32)));
		if (!rules)
			return -ENOMEM;
	}
	int err = ops->get_rxnfc(dev, &info, rules);
	if (err >= 0) {
		err = 0;
		// The driver reports how many locations it filled; no more than were allocated.
		const u32 filled = info.rule_cnt < rule_count ? info.rule_cnt : rule_count;
		if (copy_to_user(user, &info, rxnfc_size(cmd)) ||
		    (rules && copy_to_user(ethtool_user_at(user, __builtin_offsetof(ethtool_rxnfc,
											 rule_locs)),
					   rules, filled * sizeof(u32))))
			err = -EFAULT;
	}
	kfree(rules);
	return err;
}

int
ethtool_set_rxnfc(net_device *dev, u32 cmd, user_ptr<void> user)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->set_rxnfc)
		return -EOPNOTSUPP;
	ethtool_rxnfc info;
	if (rxnfc_read(cmd, user, &info))
		return -EFAULT;
	const int err = ops->set_rxnfc(dev, &info);
	if (err)
		return err;
	if (cmd == ETHTOOL_SRXCLSRLINS && copy_to_user(user, &info, rxnfc_size(cmd)))
		return -EFAULT;
	return 0;
}

int
ethtool_get_rxfh_indir(net_device *dev, u32, user_ptr<void> user)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxfh_indir_size || !ops->get_rxfh)
		return -EOPNOTSUPP;
	const u32 size = ops->get_rxfh_indir_size(dev);
	if (!size)
		return -EOPNOTSUPP;
	const user_ptr<void> size_at = ethtool_user_at(user, __builtin_offsetof(ethtool_rxfh_indir, size));
	u32 user_size;
	if (copy_from_user(&user_size, size_at, sizeof user_size))
		return -EFAULT;
	if (copy_to_user(size_at, &size, sizeof size))
		return -EFAULT;
	// A size of 0 only asks for the table's size.
	if (user_size < size)
		return user_size ? -EINVAL : 0;
	u32 *indir = static_cast<u32 *>(ethtool_buffer_alloc(size, sizeof(u32)));
	if (!indir)
		return -ENOMEM;
	int err = ops->get_rxfh(dev, indir, nullptr);
	if (!err && copy_to_user(ethtool_user_at(user, sizeof(ethtool_rxfh_indir)), indir,
				 size_t(size) * sizeof(u32)))
		err = -EFAULT;
	kfree(indir);
	return err;
}

int
ethtool_set_rxfh_indir(net_device *dev, u32, user_ptr<void> user)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxfh_indir_size || !ops->set_rxfh || !ops->get_rxnfc)
		return -EOPNOTSUPP;
	const u32 size = ops->get_rxfh_indir_size(dev);
	if (!size)
		return -EOPNOTSUPP;
	u32 user_size;
	if (copy_from_user(&user_size,
			   ethtool_user_at(user, __builtin_offsetof(ethtool_rxfh_indir, size)),
			   sizeof user_size))
		return -EFAULT;
	if (user_size && user_size != size)
		return -EINVAL;
	if (size >= 0x40000000)
		return -ENOMEM;
	u32 *indir = static_cast<u32 *>(ethtool_buffer_alloc(size, sizeof(u32)));
	if (!indir)
		return -ENOMEM;
	u32 rings;
	int err = rx_ring_count(dev, &rings);
	if (!err)
		err = indir_table_fill(indir, size, rings,
				       ethtool_user_at(user, sizeof(ethtool_rxfh_indir)), user_size);
	if (!err)
		err = ops->set_rxfh(dev, indir, nullptr);
	kfree(indir);
	return err;
}

int
ethtool_get_rxfh(net_device *dev, u32, user_ptr<void> user)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxfh)
		return -EOPNOTSUPP;
	u32 indir_size, key_size;
	ethtool_rxfh rxfh;
	const int bad = rxfh_header_read(dev, user, &rxfh, &indir_size, &key_size);
	if (bad)
		return bad;
	const u32 user_indir = rxfh.indir_size, user_key = rxfh.key_size;
	rxfh.indir_size = indir_size;
	rxfh.key_size = key_size;
	if (copy_to_user(user, &rxfh, sizeof rxfh))
		return -EFAULT;
	if (!user_indir && !user_key)
		return 0;
	if ((user_indir && user_indir != indir_size) || (user_key && user_key != key_size))
		return -EINVAL;
	u8 *buf = static_cast<u8 *>(rxfh_buffer(user_indir, user_key));
	if (!buf)
		return -ENOMEM;
	u32 *indir = user_indir ? reinterpret_cast<u32 *>(buf) : nullptr;
	u8 *key = user_key ? buf + size_t(user_indir) * sizeof(u32) : nullptr;
	int err = ops->get_rxfh(dev, indir, key);
	if (!err && copy_to_user(ethtool_user_at(user, sizeof rxfh), buf,
				 size_t(user_indir) * sizeof(u32) + user_key))
		err = -EFAULT;
	kfree(buf);
	return err;
}

int
ethtool_set_rxfh(net_device *dev, u32, user_ptr<void> user)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxnfc || !ops->set_rxfh)
		return -EOPNOTSUPP;
	u32 indir_size, key_size;
	ethtool_rxfh rxfh;
	const int bad = rxfh_header_read(dev, user, &rxfh, &indir_size, &key_size);
	if (bad)
		return bad;
	const bool keep_table = rxfh.indir_size == ETH_RXFH_INDIR_NO_CHANGE;
	if ((!keep_table && rxfh.indir_size && rxfh.indir_size != indir_size) ||
	    (rxfh.key_size && rxfh.key_size != key_size) || (keep_table && !rxfh.key_size))
		return -EINVAL;
	// The table (the user's or the default spread) comes first, then the key.
	const u32 entries = keep_table ? 0 : indir_size;
	u8 *buf = static_cast<u8 *>(rxfh_buffer(entries, rxfh.key_size));
	if (!buf)
		return -ENOMEM;
	u32 *indir = entries ? reinterpret_cast<u32 *>(buf) : nullptr;
	const size_t table_bytes = size_t(entries) * sizeof(u32);
	u8 *key = rxfh.key_size ? buf + table_bytes : nullptr;
	u32 rings;
	int err = rx_ring_count(dev, &rings);
	if (!err && indir)
		err = indir_table_fill(indir, entries, rings, ethtool_user_at(user, sizeof rxfh),
				       rxfh.indir_size != 0);
	if (!err && key &&
	    copy_from_user(key, ethtool_user_at(user, sizeof rxfh + table_bytes), rxfh.key_size))
		err = -EFAULT;
	if (!err)
		err = ops->set_rxfh(dev, indir, key);
	kfree(buf);
	return err;
}

} // namespace kernel
