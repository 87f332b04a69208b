// What the command line says goes on an Ethernet port's cable, and opening it:
//   udp:LOCALPORT:REMOTEHOST:REMOTEPORT   a UDP tunnel (REMOTEHOST may be [v6-address])
//   fd:N                                  an inherited datagram or sequenced-packet socket
//   tap:NAME                              a host TAP interface
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net_backend.h"

namespace board::net {

struct backend_option {
	enum class kind { udp, fd, tap };

	kind type = kind::udp;
	uint16_t local_port = 0;	// udp
	std::string remote_host;	// udp
	uint16_t remote_port = 0;	// udp
	int fd = -1;			// fd
	std::string tap_name;		// tap
};

// Parses a option; false with a one-line message naming what is wrong.
[[nodiscard]] bool parse_backend_option(std::string_view text, backend_option &option,
				      std::string &error);

// Opens the back-end a option names; nullptr with a one-line message when the host refuses.
std::unique_ptr<net_backend> open_backend(const backend_option &option, std::string &error);

} // namespace board::net
