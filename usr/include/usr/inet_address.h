// Socket addresses for the test programs: a sockaddr_in from an address in network order
// and a port in host order, dotted-quad text parsed into network order, and IPv6 addresses
// spelt as 32 hex digits (as the host peers pass them).
#pragma once

#include <kernel/types.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

namespace usr {

inline kernel::sockaddr_in
inet_address(kernel::u32 addr, kernel::u16 port)
{
	kernel::sockaddr_in a = {};
	a.sin_family = kernel::AF_INET;
	a.sin_port = kernel::u16((port >> 8) | (port << 8));
	__builtin_memcpy(a.sin_addr, &addr, 4);
	return a;
}

// "a.b.c.d" into *out: whether the whole text was such an address.
inline bool
parse_inet_address(const char *text, kernel::u32 *out)
{
	kernel::u32 value = 0;
	for (int part = 0; part < 4; part++) {
		long octet = 0;
		int digits = 0;
		while (*text >= '0' && *text <= '9' && digits < 3) {
			octet = octet * 10 + (*text++ - '0');
			digits++;
		}
		if (!digits || octet > 255 || (part < 3 && *text++ != '.'))
			return false;
		value |= kernel::u32(octet) << (8 * part);
	}
	*out = value;
	return *text == 0;
}

// "a.b.c.d" in network order; 0 where the text is no such address.
inline kernel::u32
inet_address_of(const char *text)
{
	kernel::u32 address = 0;
	(void)parse_inet_address(text, &address);
	return address;
}

// A lower-case hex digit's value, or -1.
inline int
hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

// 32 lower-case hex digits into the 16 bytes at addr: whether the whole text was such an
// address.
inline bool
parse_hex_address(const char *text, kernel::u8 *addr)
{
	for (int i = 0; i < 16; i++) {
		const int hi = hex_digit(text[2 * i]), lo = hi < 0 ? -1 : hex_digit(text[2 * i + 1]);
		if (hi < 0 || lo < 0)
			return false;
		addr[i] = kernel::u8(hi << 4 | lo);
	}
	return text[32] == 0;
}

} // namespace usr
