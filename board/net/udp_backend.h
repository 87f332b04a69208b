// A back-end that tunnels the port over UDP: each datagram carries one whole frame. Two board
// processes on one host (or on two hosts) link their ports by pointing each tunnel at the
// other's local port. The socket is connected to the peer, so datagrams from anyone else are
// dropped by the host before they reach the board.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net_backend.h"

namespace board::net {

class udp_backend : public net_backend {
public:
	// Binds local_port (0: any free port) and connects to remote_host:remote_port;
	// nullptr with a one-line message when the host refuses either.
	static std::unique_ptr<udp_backend> open(uint16_t local_port, const std::string &remote_host,
						 uint16_t remote_port, std::string &error);

	~udp_backend() override;
	udp_backend(const udp_backend &) = delete;
	udp_backend &operator=(const udp_backend &) = delete;

	// A tunnel has no cable to pull: the far board may come and go like a switch port.
	bool carrier() const override { return true; }
	void send(const uint8_t *frame, size_t len) override;
	bool receive(std::vector<uint8_t> &frame) override;

	uint16_t local_port() const;

	// Largest datagram taken as a frame; longer ones are dropped whole.
	static constexpr size_t max_frame = 2048;

private:
	explicit udp_backend(int fd) : sock(fd) {}

	int sock;
};

} // namespace board::net
