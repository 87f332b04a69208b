// The ethtool commands whose data has a driver's size: register dumps, EEPROM and module
// EEPROM transfers, self-test results, statistics, strings and their counts, the permanent
// address and device dumps. Each reads its fixed header first, bounds every length by what
// the driver reports and by what a kernel buffer can hold, and only then copies data; the
// data goes to the user's area right behind the header.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>

#include "ethtool_internal.h"

namespace kernel {

namespace {

constexpr u32 eeprom_chunk = 4096;

// Copies the header, then size bytes of data behind it.
template <typename Header>
int
header_and_data_out(user_ptr<void> user, const Header &header, const void *data, size_t size)
{
	if (copy_to_user(user, &header, sizeof header))
		return -EFAULT;
	if (size && copy_to_user(ethtool_user_at(user, sizeof header), data, size))
		return -EFAULT;
	return 0;
}

using eeprom_op = int (*)(net_device *dev, ethtool_eeprom *eeprom, u8 *buf);

// Moves offset..offset+len of an EEPROM of total bytes in chunks. A read gives back the
// header with the bytes actually moved; a driver that moves nothing ends the transfer.
int
eeprom_transfer(net_device *dev, user_ptr<void> user, u32 total, eeprom_op op, bool write)
{
	ethtool_eeprom eeprom;
	if (copy_from_user(&eeprom, user, sizeof eeprom))
		return -EFAULT;
	const u32 start = eeprom.offset;
	if (start + eeprom.len <= start || start + eeprom.len > total)
		return -EINVAL;
	u8 *buf = static_cast<u8 *>(kmalloc(eeprom_chunk, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	const u32 length = eeprom.len;
	u32 done = 0;
	int err = 0;
	while (done < length) {
		const u32 chunk = length - done < eeprom_chunk ? length - done : eeprom_chunk;
		const user_ptr<void> data = ethtool_user_at(user, sizeof eeprom + done);
		eeprom.offset = start + done;
		eeprom.len = chunk;
		if (write && copy_from_user(buf, data, chunk)) {
			err = -EFAULT;
			break;
		}
		err = op(dev, &eeprom, buf);
		if (err)
			break;
		const u32 moved = eeprom.len < chunk ? eeprom.len : chunk;
		if (!write && copy_to_user(data, buf, moved)) {
			err = -EFAULT;
			break;
		}
		done += moved;
		if (!moved)
			break;
	}
	kfree(buf);
	if (write)
		return err;
	eeprom.len = done;
	eeprom.offset = start;
	if (copy_to_user(user, &eeprom, sizeof eeprom))
		return -EFAULT;
	return err;
}

// The device EEPROM's transfers; a device without one has nothing to move.
int
eeprom_command(net_device *dev, user_ptr<void> user, eeprom_op op, bool write)
{
	const auto size = dev->ethtool_ops->get_eeprom_len;
	if (!op || !size)
		return -EOPNOTSUPP;
	const int total = size(dev);
	if (total <= 0)
		return -EOPNOTSUPP;
	return eeprom_transfer(dev, user, u32(total), op, write);
}

// The count of a string set the driver reports.
int
counted_set(net_device *dev, u32 set)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_sset_count)
		return -EOPNOTSUPP;
	return ops->get_sset_count(dev, int(set));
}

// Self-test results and statistics: as many 64-bit values as the driver counts in set,
// behind the header whose count field says so. A zero count is a driver bug the request
// survives.
template <typename Header>
int
counted_results(net_device *dev, user_ptr<void> user, u32 set, u32 Header::*count_field,
		void (*fill)(net_device *dev, Header *header, u64 *results))
{
	if (!fill || !dev->ethtool_ops->get_sset_count)
		return -EOPNOTSUPP;
	const int count = counted_set(dev, set);
	if (count < 0)
		return count;
	if (!count)
		warn_slowpath_null("net/core/ethtool", __LINE__);
	Header header;
	if (copy_from_user(&header, user, sizeof header))
		return -EFAULT;
	header.*count_field = u32(count);
	u64 *results = static_cast<u64 *>(ethtool_buffer_alloc(u32(count), sizeof(u64)));
	if (!results)
		return -ENOMEM;
	fill(dev, &header, results);
	const int err = header_and_data_out(user, header, results, size_t(count) * sizeof(u64));
	kfree(results);
	return err;
}

} // namespace

int
ethtool_get_regs(net_device *dev, u32, user_ptr<void> user)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_regs || !ops->get_regs_len)
		return -EOPNOTSUPP;
	ethtool_regs regs;
	if (copy_from_user(&regs, user, sizeof regs))
		return -EFAULT;
	const int full = ops->get_regs_len(dev);
	if (full < 0)
		return full;
	if (regs.len > u32(full))
		regs.len = u32(full);
	void *buf = full ? ethtool_buffer_alloc(u32(full), 1) : nullptr;
	if (full && !buf)
		return -ENOMEM;
	ops->get_regs(dev, &regs, buf);
	// The driver may rewrite the length; never copy more than the buffer holds.
	if (regs.len > u32(full))
		regs.len = u32(full);
	const int err = header_and_data_out(user, regs, buf, regs.len);
	kfree(buf);
	return err;
}

int
ethtool_get_eeprom(net_device *dev, u32, user_ptr<void> user)
{
	return eeprom_command(dev, user, dev->ethtool_ops->get_eeprom, false);
}

int
ethtool_set_eeprom(net_device *dev, u32, user_ptr<void> user)
{
	return eeprom_command(dev, user, dev->ethtool_ops->set_eeprom, true);
}

int
ethtool_get_module_eeprom(net_device *dev, u32, user_ptr<void> user)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_module_info || !ops->get_module_eeprom)
		return -EOPNOTSUPP;
	ethtool_modinfo info{};
	const int err = ops->get_module_info(dev, &info);
	if (err)
		return err;
	return eeprom_transfer(dev, user, info.eeprom_len, ops->get_module_eeprom, false);
}

int
ethtool_self_test(net_device *dev, u32, user_ptr<void> user)
{
	return counted_results(dev, user, ETH_SS_TEST, &ethtool_test::len,
			       dev->ethtool_ops->self_test);
}

int
ethtool_get_stats(net_device *dev, u32, user_ptr<void> user)
{
	return counted_results(dev, user, ETH_SS_STATS, &ethtool_stats::n_stats,
			       dev->ethtool_ops->get_ethtool_stats);
}

int
ethtool_get_strings(net_device *dev, u32, user_ptr<void> user)
{
	ethtool_gstrings header;
	if (copy_from_user(&header, user, sizeof header))
		return -EFAULT;
	if (header.string_set == ETH_SS_FEATURES) {
		header.len = ETHTOOL_FEATURE_COUNT;
		return header_and_data_out(user, header, ethtool_feature_names,
					   sizeof ethtool_feature_names);
	}
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_strings || !ops->get_sset_count)
		return -EOPNOTSUPP;
	const int count = counted_set(dev, header.string_set);
	if (count < 0)
		return count;
	if (count >= 0x8000000)
		return -ENOMEM;
	header.len = u32(count);
	u8 *data = static_cast<u8 *>(ethtool_buffer_alloc(u32(count), ETH_GSTRING_LEN));
	if (!data)
		return -ENOMEM;
	ops->get_strings(dev, header.string_set, data);
	const int err = header_and_data_out(user, header, data, size_t(count) * ETH_GSTRING_LEN);
	kfree(data);
	return err;
}

int
ethtool_get_sset_info(net_device *dev, u32, user_ptr<void> user)
{
	ethtool_sset_info info;
	if (copy_from_user(&info, user, sizeof info))
		return -EFAULT;
	if (!info.sset_mask)
		return 0;
	const ethtool_ops *ops = dev->ethtool_ops;
	const bool driver_sets = ops->get_sset_count && ops->get_strings;
	u32 counts[64];
	unsigned found = 0;
	for (unsigned set = 0; set < 64; set++) {
		const u64 bit = u64{1} << set;
		if (!(info.sset_mask & bit))
			continue;
		int count = -EOPNOTSUPP;
		if (set == ETH_SS_FEATURES)
			count = ETHTOOL_FEATURE_COUNT;
		else if (driver_sets)
			count = ops->get_sset_count(dev, int(set));
		if (count < 0)
			info.sset_mask &= ~bit;
		else
			counts[found++] = u32(count);
	}
	return header_and_data_out(user, info, counts, found * sizeof counts[0]);
}

int
ethtool_get_perm_addr(net_device *dev, u32, user_ptr<void> user)
{
	ethtool_perm_addr header;
	if (copy_from_user(&header, user, sizeof header))
		return -EFAULT;
	if (header.size < dev->addr_len)
		return -ETOOSMALL;
	header.size = dev->addr_len;
	return header_and_data_out(user, header, dev->perm_addr, dev->addr_len);
}

int
ethtool_get_dump_data(net_device *dev, u32, user_ptr<void> user)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_dump_data || !ops->get_dump_flag)
		return -EOPNOTSUPP;
	ethtool_dump dump;
	if (copy_from_user(&dump, user, sizeof dump))
		return -EFAULT;
	ethtool_dump flag{};
	flag.cmd = ETHTOOL_GET_DUMP_FLAG;
	int err = ops->get_dump_flag(dev, &flag);
	if (err)
		return err;
	const u32 length = dump.len < flag.len ? dump.len : flag.len;
	if (!length)
		return -EFAULT;
	dump.len = length;
	void *data = ethtool_buffer_alloc(flag.len, 1);
	if (!data)
		return -ENOMEM;
	err = ops->get_dump_data(dev, &dump, data);
	if (!err) {
		if (dump.len != length) {
			if (dump.len != flag.len)
				warn_slowpath_null("net/core/ethtool", __LINE__);
			dump.len = length;
		}
		err = header_and_data_out(user, dump, data, length);
	}
	kfree(data);
	return err;
}

} // namespace kernel
