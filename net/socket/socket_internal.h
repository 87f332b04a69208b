// What the files of the socket layer share among themselves.
#pragma once

#include <kernel/net/core/socket.h>
#include <kernel/types.h>

namespace kernel {

struct kiocb;
struct vfsmount;

// sockfs.cpp: the file system and its one internal mount.
[[nodiscard]] int sockfs_setup();
[[nodiscard]] vfsmount *sockfs_mount_get();

// socket.cpp: a request block for the current task carrying the per-call record.
void socket_iocb_init(kiocb *iocb, sock_iocb *si, socket *sock, msghdr *msg, size_t size);
// The network messages' rate limit (10 per 5 seconds).
[[nodiscard]] bool socket_net_ratelimit();

// socket_ioctl.cpp: the ioctl slot of socket files.
[[nodiscard]] long socket_file_ioctl(file *f, unsigned cmd, unsigned long arg);

// A socket looked up for one call, released on every path out.
class socket_ref {
public:
	explicit socket_ref(int fd) { sock_ = sockfd_lookup_cheap(fd, &err_, &fput_needed_); }
	~socket_ref()
	{
		if (sock_)
			sockfd_put_light(sock_, fput_needed_);
	}
	socket_ref(const socket_ref &) = delete;
	socket_ref &operator=(const socket_ref &) = delete;

	socket *get() const { return sock_; }
	int error() const { return err_; }

private:
	socket *sock_ = nullptr;
	int err_ = 0;
	int fput_needed_ = 0;
};

} // namespace kernel
