// The control channel on a descriptor (see control_port.h).
#include "control_port.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace board {

fd_control::fd_control(int f) : fd(f)
{
	int flags = fcntl(fd, F_GETFL);
	if (flags >= 0)
		fcntl(fd, F_SETFL, flags | O_NONBLOCK);
	int type = 0;
	socklen_t len = sizeof type;
	stream = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

fd_control::~fd_control()
{
	close(fd);
}

bool
fd_control::next_command(std::string &line)
{
	for (;;) {
		size_t nl = pending.find('\n');
		if (nl != std::string::npos) {
			bool refused = overlong || nl > max_line;
			overlong = false;
			line = pending.substr(0, nl);
			pending.erase(0, nl + 1);
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			if (!refused)
				return true;
			reply("error: command longer than 256 bytes");
			continue;
		}
		// The start of a line too long to take: the rest of it is dropped as it comes.
		if (pending.size() > max_line) {
			overlong = true;
			pending.clear();
		}
		if (closed)
			return false;
		char buf[512];
		ssize_t n = read(fd, buf, sizeof buf);
		if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
			closed = true;
			continue;
		}
		if (n < 0)
			return false;
		pending.append(buf, size_t(n));
	}
}

void
fd_control::reply(const std::string &text)
{
	if (!stream)
		return;
	std::string line = text + "\n";
	// A peer that does not read its replies loses them; the board never waits for it.
	(void)::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace board
