// Where a controller's cable goes: the host side of an Ethernet port.
//
// Frames cross the back-end whole, from the destination address to the end of the payload,
// without the frame check sequence: the controller adds and checks that itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace board::net {

class net_backend {
public:
	virtual ~net_backend() = default;

	// The other end is there (the PHY reports link only then).
	virtual bool carrier() const = 0;
	// Puts one frame on the wire; a frame the host cannot take is lost, as on a cable.
	virtual void send(const uint8_t *frame, size_t len) = 0;
	// Takes the next waiting frame without blocking; false when none waits.
	virtual bool receive(std::vector<uint8_t> &frame) = 0;
};

} // namespace board::net
