// What the ethtool command files share: the handler shape the dispatcher's table holds,
// and the handlers that live outside ethtool.cpp. Every handler runs under RTNL with the
// command word already read from the user's record at user.
#pragma once

#include <kernel/net/dev/ethtool.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

using ethtool_handler = int (*)(net_device *dev, u32 cmd, user_ptr<void> user);

// The user address bytes into a command record.
inline user_ptr<void>
ethtool_user_at(user_ptr<void> user, size_t offset)
{
	return user_ptr<void>(user.unsafe_address() + offset);
}

// Buffers sized by a driver or a request: no allocation report, failure is -ENOMEM.
[[nodiscard]] void *ethtool_buffer_alloc(size_t count, size_t size);

// Features and their names (ethtool_features.cpp).
int ethtool_get_legacy_feature(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_set_legacy_feature(net_device *dev, u32 cmd, user_ptr<void> user) REQUIRES(rtnl_mutex);
int ethtool_get_flags(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_set_flags(net_device *dev, u32 cmd, user_ptr<void> user) REQUIRES(rtnl_mutex);
int ethtool_get_features(net_device *dev, u32 cmd, user_ptr<void> user) REQUIRES(rtnl_mutex);
int ethtool_set_features(net_device *dev, u32 cmd, user_ptr<void> user) REQUIRES(rtnl_mutex);
constexpr unsigned ETHTOOL_FEATURE_COUNT = 44;
extern const char ethtool_feature_names[ETHTOOL_FEATURE_COUNT][ETH_GSTRING_LEN];

// Transfers of driver-sized data (ethtool_transfer.cpp).
int ethtool_get_regs(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_get_eeprom(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_set_eeprom(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_get_module_eeprom(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_self_test(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_get_stats(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_get_strings(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_get_sset_info(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_get_perm_addr(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_get_dump_data(net_device *dev, u32 cmd, user_ptr<void> user);

// Receive classification and hashing (ethtool_rxfh.cpp).
int ethtool_get_rxnfc(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_set_rxnfc(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_get_rxfh_indir(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_set_rxfh_indir(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_get_rxfh(net_device *dev, u32 cmd, user_ptr<void> user);
int ethtool_set_rxfh(net_device *dev, u32 cmd, user_ptr<void> user);

// Identification (ethtool_phys_id.cpp): called under RTNL, which it drops while the light
// blinks and holds again on return.
int ethtool_phys_id(net_device *dev, u32 cmd, user_ptr<void> user) REQUIRES(rtnl_mutex);

} // namespace kernel
