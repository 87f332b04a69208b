// A back-end on one end of a host datagram socket pair: each datagram is one frame. A pair
// links two ports (two controllers, or two boards when one end is handed to another board
// process as an inherited descriptor); a test holds the other end to see and inject frames.
#pragma once

#include <memory>
#include <utility>

#include "net_backend.h"

namespace board::net {

class socket_backend : public net_backend {
public:
	// Takes ownership of fd, a connected datagram socket; it is made non-blocking.
	explicit socket_backend(int fd);
	~socket_backend() override;
	socket_backend(const socket_backend &) = delete;
	socket_backend &operator=(const socket_backend &) = delete;

	// Both ends of a fresh socket pair; nullptrs when the host refuses one.
	static std::pair<std::unique_ptr<socket_backend>, std::unique_ptr<socket_backend>> make_pair();

	bool carrier() const override;
	void send(const uint8_t *frame, size_t len) override;
	bool receive(std::vector<uint8_t> &frame) override;

	int fd() const { return sock; }

	// Largest datagram taken from the host; longer ones are cut and then refused.
	static constexpr size_t max_frame = 2048;

private:
	int sock;
	mutable bool peer_gone = false;
};

} // namespace board::net
