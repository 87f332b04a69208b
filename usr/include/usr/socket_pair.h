// A connected pair of UNIX-domain sockets that closes itself at the end of its scope.
#pragma once

#include <uapi/net/socket.h>
#include <usr/syscalls.h>

namespace usr {

struct socket_pair {
	int fd[2] = {-1, -1};
	explicit socket_pair(int type)
	{
		if (sys_socketpair(kernel::AF_UNIX, type, 0, fd) < 0)
			fd[0] = fd[1] = -1;
	}
	~socket_pair()
	{
		for (int f : fd)
			if (f >= 0)
				sys_close(f);
	}
	bool ok() const { return fd[0] >= 0; }
};

} // namespace usr
