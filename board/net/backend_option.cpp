// Parsing and opening of back-end options (see backend_option.h).
#include "backend_option.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>

#include "socket_backend.h"
#include "tap_backend.h"
#include "udp_backend.h"

namespace board::net {

namespace {

// Plain decimal digits in [lo, hi]: no sign, blank or base prefix slips through.
bool
decimal(std::string_view s, uint64_t lo, uint64_t hi, uint64_t &v)
{
	if (s.empty() || s.size() > 10)
		return false;
	v = 0;
	for (char c : s) {
		if (c < '0' || c > '9')
			return false;
		v = v * 10 + uint64_t(c - '0');
	}
	return v >= lo && v <= hi;
}

bool
parse_udp(std::string_view rest, backend_option &option, std::string &error)
{
	size_t first = rest.find(':'), last = rest.rfind(':');
	if (first == std::string_view::npos || first == last) {
		error = "udp needs LOCALPORT:REMOTEHOST:REMOTEPORT";
		return false;
	}
	uint64_t local, remote;
	if (!decimal(rest.substr(0, first), 1, 65535, local) ||
	    !decimal(rest.substr(last + 1), 1, 65535, remote)) {
		error = "udp ports must be 1 to 65535";
		return false;
	}
	std::string_view host = rest.substr(first + 1, last - first - 1);
	if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
		host = host.substr(1, host.size() - 2);
	if (host.empty()) {
		error = "udp needs a remote host";
		return false;
	}
	option.type = backend_option::kind::udp;
	option.local_port = uint16_t(local);
	option.remote_host = std::string(host);
	option.remote_port = uint16_t(remote);
	return true;
}

bool
parse_fd(std::string_view rest, backend_option &option, std::string &error)
{
	uint64_t n;
	if (!decimal(rest, 0, INT_MAX, n)) {
		error = "fd needs a descriptor number";
		return false;
	}
	option.type = backend_option::kind::fd;
	option.fd = int(n);
	return true;
}

// The names the host takes for an interface: no path or alias separators, no blanks.
bool
parse_tap(std::string_view rest, backend_option &option, std::string &error)
{
	bool ok = !rest.empty() && rest.size() <= tap_backend::max_name && rest != "." &&
		  rest != "..";
	for (char c : rest)
		ok = ok && c > ' ' && c < 0x7f && c != '/' && c != ':';
	if (!ok) {
		error = "tap needs an interface name of 1 to 15 characters without '/', ':' or blanks";
		return false;
	}
	option.type = backend_option::kind::tap;
	option.tap_name = std::string(rest);
	return true;
}

std::unique_ptr<net_backend>
open_fd(int fd, std::string &error)
{
	int type = 0;
	socklen_t len = sizeof type;
	if (fcntl(fd, F_GETFD) < 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
	    (type != SOCK_SEQPACKET && type != SOCK_DGRAM)) {
		error = "fd:" + std::to_string(fd) + ": not a datagram or sequenced-packet socket";
		return nullptr;
	}
	return std::make_unique<socket_backend>(fd);
}

} // namespace

bool
parse_backend_option(std::string_view text, backend_option &option, std::string &error)
{
	size_t colon = text.find(':');
	std::string_view kind = text.substr(0, colon);
	std::string_view rest = colon == std::string_view::npos ? std::string_view{}
								 : text.substr(colon + 1);
	if (colon != std::string_view::npos) {
		if (kind == "udp")
			return parse_udp(rest, option, error);
		if (kind == "fd")
			return parse_fd(rest, option, error);
		if (kind == "tap")
			return parse_tap(rest, option, error);
	}
	error = "unknown back-end '" + std::string(text) +
		"' (udp:LOCALPORT:REMOTEHOST:REMOTEPORT, fd:N or tap:NAME)";
	return false;
}

std::unique_ptr<net_backend>
open_backend(const backend_option &option, std::string &error)
{
	switch (option.type) {
	case backend_option::kind::udp:
		return udp_backend::open(option.local_port, option.remote_host, option.remote_port, error);
	case backend_option::kind::fd:
		return open_fd(option.fd, error);
	case backend_option::kind::tap:
		return tap_backend::open(option.tap_name, error);
	}
	return nullptr;
}

} // namespace board::net
