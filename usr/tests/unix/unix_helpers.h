// What the UNIX-socket test programs share: addresses, messages with descriptors or
// credentials, descriptor counting and the text of /proc/net/unix.
#pragma once

#include <uapi/errno.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/socket.h>
#include <uapi/net/un.h>
#include <usr/socket_pair.h>
#include <usr/syscalls.h>
#include <usr/text.h>

namespace unix_test {

using namespace kernel;

struct address {
	sockaddr_un sun = {};
	int len = 0;
};

// A file-system name: the path and its NUL.
inline address
path_address(const char *path)
{
	address a;
	a.sun.sun_family = AF_UNIX;
	int n = 0;
	for (; path[n] && n < int(UNIX_PATH_MAX); n++)
		a.sun.sun_path[n] = path[n];
	a.len = 2 + n + 1;
	return a;
}

// An abstract name: a NUL, then the text without its NUL.
inline address
abstract_address(const char *name)
{
	address a;
	a.sun.sun_family = AF_UNIX;
	int n = 0;
	for (; name[n] && n + 1 < int(UNIX_PATH_MAX); n++)
		a.sun.sun_path[n + 1] = name[n];
	a.len = 2 + 1 + n;
	return a;
}

inline long
bind_to(long fd, const address &a)
{
	return sys_bind(fd, &a.sun, a.len);
}

inline long
connect_to(long fd, const address &a)
{
	return sys_connect(fd, &a.sun, a.len);
}

inline long
unix_socket(int type)
{
	return sys_socket(AF_UNIX, type, 0);
}

// One message with data and up to 254 descriptors in an SCM_RIGHTS message.
inline long
send_with_fds(long fd, const void *data, u32 len, const int *fds, int count, unsigned flags = 0)
{
	static u32 control[(sizeof(cmsghdr) + 256 * 4) / 4];
	user_msg_iovec iov = {u32(reinterpret_cast<uintptr_t>(data)), len};
	user_msghdr msg = {};
	msg.msg_iov = u32(reinterpret_cast<uintptr_t>(&iov));
	msg.msg_iovlen = 1;
	if (count) {
		auto *c = reinterpret_cast<cmsghdr *>(control);
		c->cmsg_len = cmsg_len(u32(count) * 4);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		int *slot = reinterpret_cast<int *>(c + 1);
		for (int i = 0; i < count; i++)
			slot[i] = fds[i];
		msg.msg_control = u32(reinterpret_cast<uintptr_t>(control));
		msg.msg_controllen = cmsg_space(u32(count) * 4);
	}
	return sys_sendmsg(fd, &msg, flags);
}

// One receive with a control buffer of control_room bytes: the bytes, the descriptors
// found (at most max), and the message flags.
struct received {
	long result = 0;
	int fds[256];
	int fd_count = 0;
	ucred creds = {};
	bool have_creds = false;
	u32 flags = 0;
};

inline received
receive(long fd, void *data, u32 len, u32 control_room, unsigned flags = 0)
{
	static u32 control[(sizeof(cmsghdr) * 2 + 256 * 4 + 16) / 4];
	received r;
	user_msg_iovec iov = {u32(reinterpret_cast<uintptr_t>(data)), len};
	user_msghdr msg = {};
	msg.msg_iov = u32(reinterpret_cast<uintptr_t>(&iov));
	msg.msg_iovlen = 1;
	if (control_room) {
		msg.msg_control = u32(reinterpret_cast<uintptr_t>(control));
		msg.msg_controllen = control_room;
	}
	r.result = sys_recvmsg(fd, &msg, flags);
	r.flags = u32(msg.msg_flags);
	if (r.result < 0 || !control_room)
		return r;
	u32 at = 0;
	const auto *bytes = reinterpret_cast<const u8 *>(control);
	while (at + sizeof(cmsghdr) <= msg.msg_controllen) {
		const auto *c = reinterpret_cast<const cmsghdr *>(bytes + at);
		if (c->cmsg_len < sizeof(cmsghdr))
			break;
		const u32 n = c->cmsg_len - u32(sizeof(cmsghdr));
		if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
			const int *slot = reinterpret_cast<const int *>(c + 1);
			for (u32 i = 0; i < n / 4 && r.fd_count < 256; i++)
				r.fds[r.fd_count++] = slot[i];
		} else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
			   n >= sizeof(ucred)) {
			r.creds = *reinterpret_cast<const ucred *>(c + 1);
			r.have_creds = true;
		}
		at += cmsg_align(c->cmsg_len);
	}
	return r;
}

inline void
close_all(const received &r)
{
	for (int i = 0; i < r.fd_count; i++)
		sys_close(r.fds[i]);
}

// The program's own proc mount, made by mount_proc.
inline char proc_root[64] = "/proc";

// A path below the proc mount.
inline const char *
proc_path(const char *below)
{
	static char path[128];
	usr::text_append(usr::text_append(path, proc_root), below);
	return path;
}

// Mounts proc at a directory of the program's own: whether it worked.
inline bool
mount_proc(const char *dir)
{
	usr::text_append(proc_root, dir);
	(void)sys_mkdir(dir, 0755);
	return sys_mount("proc", dir, "proc", 0, nullptr) == 0;
}

inline void
unmount_proc()
{
	(void)sys_umount(proc_root);
	(void)sys_rmdir(proc_root);
}

// The open descriptors of this process, counted in /proc/self/fd.
inline long
open_descriptors()
{
	const long dir = sys_open(proc_path("/self/fd"), O_RDONLY | O_DIRECTORY, 0);
	if (dir < 0)
		return dir;
	alignas(8) static char buffer[4096];
	long count = 0;
	for (;;) {
		const long n = sys_getdents64(dir, buffer, sizeof(buffer));
		if (n <= 0)
			break;
		for (long at = 0; at < n;) {
			const auto *d = reinterpret_cast<const linux_dirent64 *>(buffer + at);
			if (d->d_name[0] != '.')
				count++;
			at += d->d_reclen;
		}
	}
	sys_close(dir);
	return count - 1;	// the directory's own descriptor
}

// /proc/net/unix as text (cut at the buffer).
inline const char *
proc_net_unix()
{
	static char text[16384];
	usr::read_file(proc_path("/net/unix"), text, sizeof text);
	return text;
}

// Whether /proc/net/unix lists a socket named name (the path, or "@" and the abstract name).
inline bool
listed(const char *name)
{
	static char pattern[120];
	char *at = pattern;
	*at++ = ' ';
	at = usr::text_append(at, name);
	*at++ = '\n';
	*at = 0;
	return usr::text_find(proc_net_unix(), pattern) != nullptr;
}

} // namespace unix_test
