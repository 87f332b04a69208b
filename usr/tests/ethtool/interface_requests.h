// Interface requests from a test program: the SIOCGIF* queries, SIOCETHTOOL with a command
// record and the MII register reads, each on a socket the caller made and a device name.
// Results are the kernel's: 0 (or a value) or the negative error number.
#pragma once

#include <uapi/net/ethtool.h>
#include <uapi/net/if.h>
#include <uapi/net/mii.h>
#include <uapi/net/sockios.h>
#include <usr/interface.h>
#include <usr/syscalls.h>

namespace usr {

// A SIOCGIF* query: the answer is left in *ifr.
inline long
interface_query(long sk, const char *name, unsigned cmd, kernel::ifreq *ifr)
{
	*ifr = ifreq_named(name);
	return sys_ioctl(sk, cmd, ifr);
}

inline bool
interface_exists(long sk, const char *name)
{
	kernel::ifreq ifr;
	return interface_query(sk, name, kernel::SIOCGIFINDEX, &ifr) == 0;
}

// SIOCETHTOOL with the command record at record (its first word is the command).
inline long
ethtool_request(long sk, const char *name, void *record)
{
	kernel::ifreq ifr = ifreq_named(name);
	ifr.ifr_data = static_cast<kernel::u32>(reinterpret_cast<__UINTPTR_TYPE__>(record));
	return sys_ioctl(sk, kernel::SIOCETHTOOL, &ifr);
}

// The PHY address the driver reports (SIOCGMIIPHY): the address or the error.
inline long
mii_phy(long sk, const char *name)
{
	kernel::ifreq ifr = ifreq_named(name);
	const long err = sys_ioctl(sk, kernel::SIOCGMIIPHY, &ifr);
	return err ? err : reinterpret_cast<kernel::mii_ioctl_data *>(&ifr.ifr_flags)->phy_id;
}

// Register reg of PHY phy (SIOCGMIIREG): the 16-bit value or the error.
inline long
mii_read(long sk, const char *name, unsigned phy, unsigned reg)
{
	kernel::ifreq ifr = ifreq_named(name);
	auto *mii = reinterpret_cast<kernel::mii_ioctl_data *>(&ifr.ifr_flags);
	mii->phy_id = static_cast<kernel::u16>(phy);
	mii->reg_num = static_cast<kernel::u16>(reg);
	const long err = sys_ioctl(sk, kernel::SIOCGMIIREG, &ifr);
	return err ? err : mii->val_out;
}

} // namespace usr
