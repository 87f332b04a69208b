// Devices named in interface ioctls: the request record naming a device, and a device's
// index, as the test programs ask for them.
#pragma once

#include <uapi/net/if.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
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

// Sets or clears the device's IFF_UP through the socket sk: 0 or a negative error.
inline long
interface_set_up(long sk, const char *name, bool up)
{
	kernel::ifreq r = ifreq_named(name);
	const long err = sys_ioctl(sk, kernel::SIOCGIFFLAGS, &r);
	if (err < 0)
		return err;
	r.ifr_flags = kernel::s16(up ? (r.ifr_flags | kernel::IFF_UP) : (r.ifr_flags & ~kernel::IFF_UP));
	return sys_ioctl(sk, kernel::SIOCSIFFLAGS, &r);
}

// Brings lo up for a program's run and puts its flags back when the program is done, so
// that later programs find it as this one did.
class loopback_up {
public:
	loopback_up() : probe(sys_socket(kernel::AF_UNIX, kernel::SOCK_DGRAM, 0))
	{
		kernel::ifreq r = ifreq_named("lo");
		(void)sys_ioctl(probe, kernel::SIOCGIFFLAGS, &r);
		saved = r.ifr_flags;
		r.ifr_flags = kernel::s16(r.ifr_flags | kernel::IFF_UP);
		up = sys_ioctl(probe, kernel::SIOCSIFFLAGS, &r) == 0;
	}
	~loopback_up()
	{
		kernel::ifreq r = ifreq_named("lo");
		r.ifr_flags = saved;
		(void)sys_ioctl(probe, kernel::SIOCSIFFLAGS, &r);
		(void)sys_close(probe);
	}
	loopback_up(const loopback_up &) = delete;
	loopback_up &operator=(const loopback_up &) = delete;

	bool up;

private:
	long probe;
	kernel::s16 saved;
};

} // namespace usr
