// The socket-pair back-end (see socket_backend.h).
#include "socket_backend.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace board::net {

socket_backend::socket_backend(int fd) : sock(fd)
{
	int flags = fcntl(sock, F_GETFL);
	if (flags >= 0)
		fcntl(sock, F_SETFL, flags | O_NONBLOCK);
}

socket_backend::~socket_backend()
{
	if (sock >= 0)
		close(sock);
}

std::pair<std::unique_ptr<socket_backend>, std::unique_ptr<socket_backend>>
socket_backend::make_pair()
{
	int fds[2];
	if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
		return {};
	return {std::make_unique<socket_backend>(fds[0]), std::make_unique<socket_backend>(fds[1])};
}

// A sequenced-packet peer that closed its end reads as end of file: the cable is pulled.
bool
socket_backend::carrier() const
{
	if (peer_gone)
		return false;
	char b;
	ssize_t n = recv(sock, &b, 1, MSG_PEEK | MSG_DONTWAIT);
	if (n == 0)
		peer_gone = true;
	return !peer_gone;
}

void
socket_backend::send(const uint8_t *frame, size_t len)
{
	if (::send(sock, frame, len, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN)
		peer_gone = errno == EPIPE || errno == ECONNRESET || peer_gone;
}

bool
socket_backend::receive(std::vector<uint8_t> &frame)
{
	for (;;) {
		frame.resize(max_frame + 1);
		ssize_t n = recv(sock, frame.data(), frame.size(), MSG_DONTWAIT | MSG_TRUNC);
		if (n == 0) {
			peer_gone = true;
			return false;
		}
		if (n < 0)
			return false;
		if (size_t(n) <= max_frame) {
			frame.resize(size_t(n));
			return true;
		}
		// Longer than any frame the line can carry: dropped, try the next.
	}
}

} // namespace board::net
