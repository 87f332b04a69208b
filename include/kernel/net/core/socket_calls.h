// The socket system calls of the o32 interface, their multiplexing call, and the steps the
// message calls share. Results are as user space sees them: a descriptor, a count, or a
// negative error number.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/net/socket.h>
#include <uapi/time.h>

namespace kernel {

// As in Linux, type may carry SOCK_NONBLOCK and SOCK_CLOEXEC or-ed onto the socket type, so it
// must be split before the type reaches sock_create.
[[nodiscard]] long sys_socket(int family, int type, int protocol);
[[nodiscard]] long sys_socketpair(int family, int type, int protocol, user_ptr<int> usockvec);
[[nodiscard]] long sys_bind(int fd, user_ptr<const void> umyaddr, int addrlen);
[[nodiscard]] long sys_listen(int fd, int backlog);
// upeer_len is read as the room at upeer and written back as the address's full length: with room
// for 8 bytes, a 16-byte address is cut to 8 and 16 is stored.
[[nodiscard]] long sys_accept4(int fd, user_ptr<void> upeer, user_ptr<int> upeer_len, int flags);
[[nodiscard]] long sys_accept(int fd, user_ptr<void> upeer, user_ptr<int> upeer_len);
[[nodiscard]] long sys_connect(int fd, user_ptr<const void> uservaddr, int addrlen);
[[nodiscard]] long sys_getsockname(int fd, user_ptr<void> usockaddr, user_ptr<int> usockaddr_len);
[[nodiscard]] long sys_getpeername(int fd, user_ptr<void> usockaddr, user_ptr<int> usockaddr_len);
[[nodiscard]] long sys_sendto(int fd, user_ptr<const void> buff, u32 len, unsigned flags,
			      user_ptr<const void> addr, int addr_len);
[[nodiscard]] long sys_send(int fd, user_ptr<const void> buff, u32 len, unsigned flags);
[[nodiscard]] long sys_recvfrom(int fd, user_ptr<void> ubuf, u32 size, unsigned flags,
				user_ptr<void> addr, user_ptr<int> addr_len);
[[nodiscard]] long sys_recv(int fd, user_ptr<void> ubuf, u32 size, unsigned flags);
// optlen is signed here but unsigned in sock_setsockopt and the setsockopt slot; a negative length
// has to be refused before the conversion, since -1 would arrive as 4294967295.
[[nodiscard]] long sys_setsockopt(int fd, int level, int optname, user_ptr<const void> optval,
				  int optlen);
[[nodiscard]] long sys_getsockopt(int fd, int level, int optname, user_ptr<void> optval,
				  user_ptr<int> optlen);
[[nodiscard]] long sys_shutdown(int fd, int how);
[[nodiscard]] long sys_sendmsg(int fd, user_ptr<const user_msghdr> msg, unsigned flags);
// The header isn't const because the name length, control length and resulting flags are written
// back to it.
[[nodiscard]] long sys_recvmsg(int fd, user_ptr<user_msghdr> msg, unsigned flags);
// Returns the number of messages sent; an error shows only when the first one fails.
[[nodiscard]] long sys_sendmmsg(int fd, user_ptr<user_mmsghdr> mmsg, u32 vlen, unsigned flags);
[[nodiscard]] long sys_recvmmsg(int fd, user_ptr<user_mmsghdr> mmsg, u32 vlen, unsigned flags,
				user_ptr<timespec> timeout);
[[nodiscard]] long sys_socketcall(int call, user_ptr<const u32> args);

} // namespace kernel
