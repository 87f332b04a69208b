// A back-end on a host TAP device: the port appears to the host as a network interface, so
// the host (and whatever it bridges to) sees the board's frames. Opening the device needs the
// host's network administration privilege.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net_backend.h"

namespace board::net {

class tap_backend : public net_backend {
public:
	// Attaches to (or creates) the TAP interface `name` through the clone device; nullptr
	// with a one-line message when the host refuses.
	static std::unique_ptr<tap_backend> open(const std::string &name, std::string &error,
						 const char *clone_device = "/dev/net/tun");

	~tap_backend() override;
	tap_backend(const tap_backend &) = delete;
	tap_backend &operator=(const tap_backend &) = delete;

	bool carrier() const override { return true; }
	void send(const uint8_t *frame, size_t len) override;
	bool receive(std::vector<uint8_t> &frame) override;

	// Longest interface name the host takes.
	static constexpr size_t max_name = 15;
	// Largest frame taken from the host; longer ones are dropped.
	static constexpr size_t max_frame = 2048;

private:
	explicit tap_backend(int fd) : dev(fd), buffer(65536) {}

	int dev;
	// Big enough for anything the host hands over, so a long frame is seen whole and
	// dropped rather than cut.
	std::vector<uint8_t> buffer;
};

} // namespace board::net
