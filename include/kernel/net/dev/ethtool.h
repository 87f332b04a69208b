// ethtool: the driver operation table behind SIOCETHTOOL, the dispatcher the interface
// ioctl calls, and the helpers other parts of the network core share (link settings for
// sysfs and packet rings, the carrier as link state, the software time-stamping answer).
//
// Locks: the dispatcher and every operation run under RTNL, except that identification
// drops it while it waits between blinks.
#pragma once

#include <kernel/types.h>
#include <uapi/net/ethtool.h>

namespace kernel {

struct net_device;
struct net_namespace;
struct ifreq;

// The state set_phys_id is asked to take.
enum ethtool_phys_id_state : int {
	ETHTOOL_ID_INACTIVE = 0,
	ETHTOOL_ID_ACTIVE = 1,
	ETHTOOL_ID_ON = 2,
	ETHTOOL_ID_OFF = 3,
};

// A driver's ethtool operations, in the order of their slots. Any slot may be null: the
// command that needs it answers -EOPNOTSUPP (a device without its own table gets
// default_ethtool_ops, all null). Records passed in are in kernel memory; the command word
// is set and the rest zeroed for the getters unless the slot says otherwise.
struct ethtool_ops {
	int (*get_settings)(net_device *dev, ethtool_cmd *cmd);
	int (*set_settings)(net_device *dev, ethtool_cmd *cmd);
	void (*get_drvinfo)(net_device *dev, ethtool_drvinfo *info);
	int (*get_regs_len)(net_device *dev);		// bytes
	void (*get_regs)(net_device *dev, ethtool_regs *regs, void *buf);
	void (*get_wol)(net_device *dev, ethtool_wolinfo *wol);
	int (*set_wol)(net_device *dev, ethtool_wolinfo *wol);
	u32 (*get_msglevel)(net_device *dev);
	void (*set_msglevel)(net_device *dev, u32 level);
	int (*nway_reset)(net_device *dev);
	u32 (*get_link)(net_device *dev);		// non-zero: link up
	int (*get_eeprom_len)(net_device *dev);		// 0: no EEPROM
	// EEPROM transfers come in chunks of at most 4096 bytes at eeprom->offset.
	int (*get_eeprom)(net_device *dev, ethtool_eeprom *eeprom, u8 *buf);
	int (*set_eeprom)(net_device *dev, ethtool_eeprom *eeprom, u8 *buf);
	int (*get_coalesce)(net_device *dev, ethtool_coalesce *coalesce);
	int (*set_coalesce)(net_device *dev, ethtool_coalesce *coalesce);
	void (*get_ringparam)(net_device *dev, ethtool_ringparam *ring);
	int (*set_ringparam)(net_device *dev, ethtool_ringparam *ring);
	void (*get_pauseparam)(net_device *dev, ethtool_pauseparam *pause);
	int (*set_pauseparam)(net_device *dev, ethtool_pauseparam *pause);
	void (*self_test)(net_device *dev, ethtool_test *test, u64 *results);
	void (*get_strings)(net_device *dev, u32 stringset, u8 *buf);	// count x 32 bytes
	// For ETHTOOL_ID_ACTIVE: an error, 0 (the driver blinks by itself) or the on/off
	// cycles per second it wants to be driven at; for the other states an error or 0.
	int (*set_phys_id)(net_device *dev, ethtool_phys_id_state state);
	void (*get_ethtool_stats)(net_device *dev, ethtool_stats *stats, u64 *data);
	int (*begin)(net_device *dev);			// an error aborts the request
	void (*complete)(net_device *dev);		// after every request begin let through
	u32 (*get_priv_flags)(net_device *dev);
	int (*set_priv_flags)(net_device *dev, u32 flags);
	int (*get_sset_count)(net_device *dev, int stringset);	// count or an error
	int (*get_rxnfc)(net_device *dev, ethtool_rxnfc *info, u32 *rule_locs);
	int (*set_rxnfc)(net_device *dev, ethtool_rxnfc *info);
	int (*flash_device)(net_device *dev, ethtool_flash *flash);
	int (*reset)(net_device *dev, u32 *flags);	// leaves the flags not reset
	u32 (*get_rxfh_key_size)(net_device *dev);	// bytes
	u32 (*get_rxfh_indir_size)(net_device *dev);	// entries
	int (*get_rxfh)(net_device *dev, u32 *indir, u8 *key);	// either may be null
	int (*set_rxfh)(net_device *dev, const u32 *indir, const u8 *key);
	void (*get_channels)(net_device *dev, ethtool_channels *channels);
	int (*set_channels)(net_device *dev, ethtool_channels *channels);
	int (*get_dump_flag)(net_device *dev, ethtool_dump *dump);	// fills version, flag, len
	int (*get_dump_data)(net_device *dev, ethtool_dump *dump, void *buf);
	int (*set_dump)(net_device *dev, ethtool_dump *dump);
	int (*get_ts_info)(net_device *dev, ethtool_ts_info *info);
	int (*get_module_info)(net_device *dev, ethtool_modinfo *info);
	int (*get_module_eeprom)(net_device *dev, ethtool_eeprom *eeprom, u8 *buf);
	int (*get_eee)(net_device *dev, ethtool_eee *eee);
	int (*set_eee)(net_device *dev, ethtool_eee *eee);
	int (*get_tunable)(net_device *dev, const ethtool_tunable *tuna, void *data);
	int (*set_tunable)(net_device *dev, const ethtool_tunable *tuna, const void *data);
};
static_assert(sizeof(ethtool_ops) == 49 * sizeof(void *));

// The speed of a settings record in Mb/s, and setting it.
inline u32
ethtool_cmd_speed(const ethtool_cmd *cmd)
{
	return u32(cmd->speed_hi) << 16 | cmd->speed;
}

inline void
ethtool_cmd_speed_set(ethtool_cmd *cmd, u32 speed)
{
	cmd->speed = u16(speed);
	cmd->speed_hi = u16(speed >> 16);
}

// Serves the SIOCETHTOOL request ifr (in kernel memory; its ifr_data is the user's
// command record): 0, a positive value (only ETHTOOL_SFEATURES) or a negative error. RTNL
// held; identification drops it while it waits, so the call may sleep.
[[nodiscard]] int ethtool_dispatch(net_namespace *net, ifreq *ifr);

// The device's link settings into cmd (zeroed first, command word ETHTOOL_GSET): 0, the
// driver's error, or -EOPNOTSUPP without get_settings. RTNL (asserted).
[[nodiscard]] int __ethtool_get_settings(net_device *dev, ethtool_cmd *cmd);

// Generic operations drivers may put in their tables: the carrier as link state, and the
// software time stamps every device gets.
u32 ethtool_op_get_link(net_device *dev);
int ethtool_op_get_ts_info(net_device *dev, ethtool_ts_info *info);

} // namespace kernel
