// The SIOCETHTOOL dispatcher: finds the device, checks the caller's right to the command,
// brackets the request with the driver's begin and complete, runs the command's handler
// and announces a feature change once at the end. The handlers of fixed-size records live
// here, built from a few shapes (get a record, set a record, exchange a record, one value);
// the variable-sized transfers, features, classification and identification have files of
// their own.
//
// Locks: the whole request runs under RTNL, taken by the interface ioctl.
#include <kernel/cred/capability.h>
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/errno.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/if.h>
#include <uapi/net/socket.h>

#include "ethtool_internal.h"

namespace kernel {

namespace {

// The record of a getter: zeroed, the command word set, filled by the driver and copied
// out when the driver did not fail.
template <typename Record, auto slot>
int
get_record(net_device *dev, u32 cmd, user_ptr<void> user)
{
	const auto op = dev->ethtool_ops->*slot;
	if (!op)
		return -EOPNOTSUPP;
	Record record{};
	record.cmd = cmd;
	if constexpr (__is_same(decltype(op(dev, &record)), void)) {
		op(dev, &record);
	} else {
		const int err = op(dev, &record);
		if (err < 0)
			return err;
	}
	return copy_to_user(user, &record, sizeof record) ? -EFAULT : 0;
}

// The user's record handed to the driver, whose result is the request's; an exchange
// copies the record back when the driver succeeded.
template <typename Record, auto slot, bool exchange = false>
int
set_record(net_device *dev, u32, user_ptr<void> user)
{
	const auto op = dev->ethtool_ops->*slot;
	if (!op)
		return -EOPNOTSUPP;
	Record record;
	if (copy_from_user(&record, user, sizeof record))
		return -EFAULT;
	const int err = op(dev, &record);
	if (!exchange || err)
		return err;
	return copy_to_user(user, &record, sizeof record) ? -EFAULT : 0;
}

template <typename Record, auto slot>
constexpr ethtool_handler exchange_record = set_record<Record, slot, true>;

int
put_value(user_ptr<void> user, u32 cmd, u32 value)
{
	const ethtool_value record = {cmd, value};
	return copy_to_user(user, &record, sizeof record) ? -EFAULT : 0;
}

template <auto slot>
int
get_value(net_device *dev, u32 cmd, user_ptr<void> user)
{
	const auto op = dev->ethtool_ops->*slot;
	if (!op)
		return -EOPNOTSUPP;
	return put_value(user, cmd, op(dev));
}

// The value's setter: its result, or 0 for a setter that has none.
template <auto slot>
int
set_value(net_device *dev, u32, user_ptr<void> user)
{
	const auto op = dev->ethtool_ops->*slot;
	if (!op)
		return -EOPNOTSUPP;
	ethtool_value record;
	if (copy_from_user(&record, user, sizeof record))
		return -EFAULT;
	if constexpr (__is_same(decltype(op(dev, record.data)), void)) {
		op(dev, record.data);
		return 0;
	} else {
		return op(dev, record.data);
	}
}

int
get_settings(net_device *dev, u32, user_ptr<void> user)
{
	ethtool_cmd settings;
	const int err = __ethtool_get_settings(dev, &settings);
	if (err < 0)
		return err;
	return copy_to_user(user, &settings, sizeof settings) ? -EFAULT : 0;
}

// Without the driver's own answer a device bound to a driver names it and its bus place.
int
get_drvinfo(net_device *dev, u32 cmd, user_ptr<void> user)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	ethtool_drvinfo info{};
	info.cmd = cmd;
	if (ops->get_drvinfo) {
		ops->get_drvinfo(dev, &info);
	} else if (dev->dev.parent && dev->dev.parent->driver) {
		strlcpy(info.bus_info, dev_name(dev->dev.parent), sizeof info.bus_info);
		strlcpy(info.driver, dev->dev.parent->driver->name, sizeof info.driver);
	} else {
		return -EOPNOTSUPP;
	}
	if (ops->get_sset_count) {
		const int tests = ops->get_sset_count(dev, ETH_SS_TEST);
		const int stats = ops->get_sset_count(dev, ETH_SS_STATS);
		const int flags = ops->get_sset_count(dev, ETH_SS_PRIV_FLAGS);
		if (tests >= 0)
			info.testinfo_len = u32(tests);
		if (stats >= 0)
			info.n_stats = u32(stats);
		if (flags >= 0)
			info.n_priv_flags = u32(flags);
	}
	if (ops->get_regs_len)
		info.regdump_len = u32(ops->get_regs_len(dev));
	if (ops->get_eeprom_len)
		info.eedump_len = u32(ops->get_eeprom_len(dev));
	return copy_to_user(user, &info, sizeof info) ? -EFAULT : 0;
}

int
nway_reset(net_device *dev, u32, user_ptr<void>)
{
	const auto op = dev->ethtool_ops->nway_reset;
	return op ? op(dev) : -EOPNOTSUPP;
}

// A device that is down has no link, whatever its driver would say.
int
get_link(net_device *dev, u32 cmd, user_ptr<void> user)
{
	const auto op = dev->ethtool_ops->get_link;
	if (!op)
		return -EOPNOTSUPP;
	return put_value(user, cmd, netif_running(dev) && op(dev) != 0);
}

int
flash_device(net_device *dev, u32, user_ptr<void> user)
{
	const auto op = dev->ethtool_ops->flash_device;
	if (!op)
		return -EOPNOTSUPP;
	ethtool_flash flash;
	if (copy_from_user(&flash, user, sizeof flash))
		return -EFAULT;
	flash.data[sizeof flash.data - 1] = '\0';
	return op(dev, &flash);
}

int
reset(net_device *dev, u32, user_ptr<void> user)
{
	const auto op = dev->ethtool_ops->reset;
	if (!op)
		return -EOPNOTSUPP;
	ethtool_value record;
	if (copy_from_user(&record, user, sizeof record))
		return -EFAULT;
	const int err = op(dev, &record.data);
	if (err)
		return err;
	return copy_to_user(user, &record, sizeof record) ? -EFAULT : 0;
}

int
get_ts_info(net_device *dev, u32 cmd, user_ptr<void> user)
{
	ethtool_ts_info info{};
	info.cmd = cmd;
	int err = 0;
	if (dev->ethtool_ops->get_ts_info) {
		err = dev->ethtool_ops->get_ts_info(dev, &info);
	} else {
		info.so_timestamping = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
		info.phc_index = -1;
	}
	if (err)
		return err;
	return copy_to_user(user, &info, sizeof info) ? -EFAULT : 0;
}

// The tunable's header: only the two copy-break tunables exist, both 32-bit values.
int
tunable_read(user_ptr<void> user, ethtool_tunable *tuna)
{
	if (copy_from_user(tuna, user, sizeof *tuna))
		return -EFAULT;
	const bool known = tuna->id == ETHTOOL_RX_COPYBREAK || tuna->id == ETHTOOL_TX_COPYBREAK;
	if (!known || tuna->type_id != ETHTOOL_TUNABLE_U32 || tuna->len != sizeof(u32))
		return -EINVAL;
	return 0;
}

int
get_tunable(net_device *dev, u32, user_ptr<void> user)
{
	const auto op = dev->ethtool_ops->get_tunable;
	if (!op)
		return -EOPNOTSUPP;
	ethtool_tunable tuna;
	u32 value = 0;
	int err = tunable_read(user, &tuna);
	if (!err)
		err = op(dev, &tuna, &value);
	if (err)
		return err;
	return copy_to_user(ethtool_user_at(user, sizeof tuna), &value, sizeof value) ? -EFAULT
										       : 0;
}

int
set_tunable(net_device *dev, u32, user_ptr<void> user)
{
	const auto op = dev->ethtool_ops->set_tunable;
	if (!op)
		return -EOPNOTSUPP;
	ethtool_tunable tuna;
	u32 value;
	const int err = tunable_read(user, &tuna);
	if (err)
		return err;
	if (copy_from_user(&value, ethtool_user_at(user, sizeof tuna), sizeof value))
		return -EFAULT;
	return op(dev, &tuna, &value);
}

struct ethtool_command {
	ethtool_handler handler;	// null: not a command (EOPNOTSUPP)
	bool unprivileged;		// the command only reads
};

using ops = ethtool_ops;

// Indexed by command number; commands 0, 0x0D, 0x35 and 0x36 have no handler.
constexpr ethtool_command ethtool_commands[] = {
	{},
	{get_settings, true},
	{set_record<ethtool_cmd, &ops::set_settings>, false},
	{get_drvinfo, true},
	{ethtool_get_regs, false},
	{get_record<ethtool_wolinfo, &ops::get_wol>, false},
	{set_record<ethtool_wolinfo, &ops::set_wol>, false},
	{get_value<&ops::get_msglevel>, true},
	{set_value<&ops::set_msglevel>, false},
	{nway_reset, false},
	{get_link, true},
	{ethtool_get_eeprom, false},
	{ethtool_set_eeprom, false},
	{},
	{get_record<ethtool_coalesce, &ops::get_coalesce>, true},
	{set_record<ethtool_coalesce, &ops::set_coalesce>, false},
	{get_record<ethtool_ringparam, &ops::get_ringparam>, true},		// 0x10
	{set_record<ethtool_ringparam, &ops::set_ringparam>, false},
	{get_record<ethtool_pauseparam, &ops::get_pauseparam>, true},
	{set_record<ethtool_pauseparam, &ops::set_pauseparam>, false},
	{ethtool_get_legacy_feature, true},
	{ethtool_set_legacy_feature, false},
	{ethtool_get_legacy_feature, true},
	{ethtool_set_legacy_feature, false},
	{ethtool_get_legacy_feature, true},
	{ethtool_set_legacy_feature, false},
	{ethtool_self_test, false},
	{ethtool_get_strings, true},
	{ethtool_phys_id, false},
	{ethtool_get_stats, true},
	{ethtool_get_legacy_feature, true},
	{ethtool_set_legacy_feature, false},
	{ethtool_get_perm_addr, true},						// 0x20
	{ethtool_get_legacy_feature, true},
	{ethtool_set_legacy_feature, false},
	{ethtool_get_legacy_feature, true},
	{ethtool_set_legacy_feature, false},
	{ethtool_get_flags, true},
	{ethtool_set_flags, false},
	{get_value<&ops::get_priv_flags>, true},
	{set_value<&ops::set_priv_flags>, false},
	{ethtool_get_rxnfc, true},
	{ethtool_set_rxnfc, false},
	{ethtool_get_legacy_feature, true},
	{ethtool_set_legacy_feature, false},
	{ethtool_get_rxnfc, true},
	{ethtool_get_rxnfc, true},
	{ethtool_get_rxnfc, true},
	{ethtool_get_rxnfc, true},						// 0x30
	{ethtool_set_rxnfc, false},
	{ethtool_set_rxnfc, false},
	{flash_device, false},
	{reset, false},
	{},
	{},
	{ethtool_get_sset_info, true},
	{ethtool_get_rxfh_indir, true},
	{ethtool_set_rxfh_indir, false},
	{ethtool_get_features, true},
	{ethtool_set_features, false},
	{get_record<ethtool_channels, &ops::get_channels>, true},
	{set_record<ethtool_channels, &ops::set_channels>, false},
	{set_record<ethtool_dump, &ops::set_dump>, false},
	{exchange_record<ethtool_dump, &ops::get_dump_flag>, false},
	{ethtool_get_dump_data, false},						// 0x40
	{get_ts_info, true},
	{exchange_record<ethtool_modinfo, &ops::get_module_info>, false},
	{ethtool_get_module_eeprom, false},
	{get_record<ethtool_eee, &ops::get_eee>, true},
	{set_record<ethtool_eee, &ops::set_eee>, false},
	{ethtool_get_rxfh, true},
	{ethtool_set_rxfh, false},
	{get_tunable, true},
	{set_tunable, false},							// 0x49
};
static_assert(sizeof ethtool_commands / sizeof ethtool_commands[0] == ETHTOOL_STUNABLE + 1);

constexpr unsigned command_count = sizeof ethtool_commands / sizeof ethtool_commands[0];

// Unknown commands need the privilege too.
bool
command_allowed(const net_namespace *net, u32 cmd)
{
	if (cmd < command_count && ethtool_commands[cmd].unprivileged)
		return true;
	return ns_capable(net->user_ns, CAP_NET_ADMIN);
}

int
command_run(net_device *dev, u32 cmd, user_ptr<void> user)
{
	if (cmd >= command_count || !ethtool_commands[cmd].handler)
		return -EOPNOTSUPP;
	return ethtool_commands[cmd].handler(dev, cmd, user);
}

} // namespace

int
ethtool_dispatch(net_namespace *net, ifreq *ifr)
{
	net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	if (!dev || !(dev->state & (1ul << __LINK_STATE_PRESENT)))
		return -ENODEV;
	const user_ptr<void> user(ifr->ifr_data);
	u32 cmd;
	if (copy_from_user(&cmd, user, sizeof cmd))
		return -EFAULT;
	if (!command_allowed(net, cmd))
		return -EPERM;
	const ethtool_ops *ops = dev->ethtool_ops;
	if (ops->begin) {
		const int err = ops->begin(dev);
		if (err < 0)
			return err;
	}
	const netdev_features_t features = dev->features;
	const int result = command_run(dev, cmd, user);
	if (ops->complete)
		ops->complete(dev);
	if (dev->features != features)
		netdev_features_change(dev);
	return result;
}

} // namespace kernel
