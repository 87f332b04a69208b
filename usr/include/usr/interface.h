// Devices named in interface ioctls: the request record naming a device, and a device's
// index, as the test programs ask for them.
#pragma once

#include <uapi/if.h>
#include <uapi/socket.h>
#include <uapi/sockios.h>
#include <usr/syscalls.h>

namespace usr {

// A zeroed request naming the device; a longer name is cut so that it ends inside the field.
inline kernel::ifreq
ifreq_named(const char *name)
{
	kernel::ifreq ifr = {};
	for (unsigned i = 0; name[i] && i < kernel::IFNAMSIZ - 1; i++)
		ifr.ifr_name[i] = name[i];
	return ifr;
}

// The device's index, asked through the socket sk; or the negative error.
inline long
interface_index(long sk, const char *name)
{
	kernel::ifreq ifr = ifreq_named(name);
	const long err = sys_ioctl(sk, kernel::SIOCGIFINDEX, &ifr);
	return err < 0 ? err : ifr.ifr_ivalue;
}

// The same through a socket of its own.
inline long
interface_index(const char *name)
{
	const long sk = sys_socket(kernel::AF_UNIX, kernel::SOCK_DGRAM, 0);
	if (sk < 0)
		return sk;
	const long index = interface_index(sk, name);
	sys_close(sk);
	return index;
}

} // namespace usr
