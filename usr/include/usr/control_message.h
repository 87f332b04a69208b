// Control messages in the test programs: a one-byte sendmsg to an address with control
// bytes, a recvmsg with room for control messages, and a walk over the ones that came.
#pragma once

#include <kernel/types.h>
#include <uapi/net/socket.h>
#include <usr/syscalls.h>

namespace usr {

// sendmsg of "x" to the address at to with the control bytes given.
inline long
send_with_control(long fd, const void *to, kernel::u32 tolen, const void *control,
		  kernel::u32 controllen)
{
	kernel::user_msg_iovec v = {reinterpret_cast<kernel::u32>("x"), 1};
	kernel::user_msghdr m = {};
	m.msg_name = reinterpret_cast<kernel::u32>(to);
	m.msg_namelen = kernel::s32(tolen);
	m.msg_iov = reinterpret_cast<kernel::u32>(&v);
	m.msg_iovlen = 1;
	m.msg_control = reinterpret_cast<kernel::u32>(control);
	m.msg_controllen = controllen;
	return sys_sendmsg(fd, &m, 0);
}

// recvmsg of up to size bytes into data with controllen bytes of room at control: what
// it returned; *m holds the flags and the control length that came.
inline long
receive_with_control(long fd, void *data, kernel::u32 size, void *control,
		     kernel::u32 controllen, kernel::user_msghdr *m)
{
	kernel::user_msg_iovec v = {reinterpret_cast<kernel::u32>(data), size};
	*m = {};
	m->msg_iov = reinterpret_cast<kernel::u32>(&v);
	m->msg_iovlen = 1;
	m->msg_control = reinterpret_cast<kernel::u32>(control);
	m->msg_controllen = controllen;
	return sys_recvmsg(fd, m, 0);
}

// show on each whole control message of the len bytes at control, in order.
inline void
for_each_control_message(const kernel::u8 *control, kernel::u32 len,
			 void (*show)(const kernel::cmsghdr &h, const kernel::u8 *data))
{
	for (kernel::u32 at = 0; at + sizeof(kernel::cmsghdr) <= len;) {
		kernel::cmsghdr h;
		__builtin_memcpy(&h, control + at, sizeof h);
		if (h.cmsg_len < sizeof h || at + h.cmsg_len > len)
			break;
		show(h, control + at + sizeof h);
		at += kernel::cmsg_align(h.cmsg_len);
	}
}

} // namespace usr
