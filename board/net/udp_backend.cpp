// The UDP tunnel back-end (see udp_backend.h).
#include "udp_backend.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace board::net {

namespace {

// The wildcard address of the peer's family with our port, so the tunnel answers on any
// interface the peer may reach us through.
bool
bind_local(int fd, int family, uint16_t port)
{
	if (family == AF_INET6) {
		sockaddr_in6 a{};
		a.sin6_family = AF_INET6;
		a.sin6_addr = in6addr_any;
		a.sin6_port = htons(port);
		return bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
	}
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_ANY);
	a.sin_port = htons(port);
	return bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

} // namespace

std::unique_ptr<udp_backend>
udp_backend::open(uint16_t local_port, const std::string &remote_host, uint16_t remote_port,
		  std::string &error)
{
	addrinfo hints{};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo *found = nullptr;
	std::string service = std::to_string(remote_port);
	if (int rc = getaddrinfo(remote_host.c_str(), service.c_str(), &hints, &found)) {
		error = "udp: " + remote_host + ": " + gai_strerror(rc);
		return nullptr;
	}
	int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		error = std::string("udp: socket: ") + std::strerror(errno);
	} else if (!bind_local(fd, found->ai_family, local_port)) {
		error = "udp: local port " + std::to_string(local_port) + ": " + std::strerror(errno);
	} else if (connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
		error = "udp: " + remote_host + ":" + service + ": " + std::strerror(errno);
	} else {
		freeaddrinfo(found);
		return std::unique_ptr<udp_backend>(new udp_backend(fd));
	}
	if (fd >= 0)
		close(fd);
	freeaddrinfo(found);
	return nullptr;
}

udp_backend::~udp_backend()
{
	close(sock);
}

uint16_t
udp_backend::local_port() const
{
	sockaddr_storage a{};
	socklen_t len = sizeof a;
	if (getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len) != 0)
		return 0;
	if (a.ss_family == AF_INET6)
		return ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
	return ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
}

// A peer that is not running answers with "port unreachable"; the frame is lost as on an
// empty cable.
void
udp_backend::send(const uint8_t *frame, size_t len)
{
	(void)::send(sock, frame, len, MSG_DONTWAIT | MSG_NOSIGNAL);
}

bool
udp_backend::receive(std::vector<uint8_t> &frame)
{
	for (;;) {
		frame.resize(max_frame + 1);
		ssize_t n = recv(sock, frame.data(), frame.size(), MSG_DONTWAIT | MSG_TRUNC);
		if (n < 0) {
			// An earlier send's "port unreachable" is reported here once; read on.
			if (errno == ECONNREFUSED || errno == EINTR)
				continue;
			return false;
		}
		if (size_t(n) <= max_frame) {
			frame.resize(size_t(n));
			return true;
		}
		// Longer than any frame the line can carry: dropped, try the next.
	}
}

} // namespace board::net
