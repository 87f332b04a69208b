// The TAP back-end (see tap_backend.h).
#include "tap_backend.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The host TUN driver's interface: the attach request and its flags.
namespace {
constexpr unsigned long tun_set_interface = 0x400454ca;	// _IOW('T', 202, int)
constexpr short tun_tap_device = 0x0002;
constexpr short tun_no_packet_info = 0x1000;
} // namespace

namespace board::net {

std::unique_ptr<tap_backend>
tap_backend::open(const std::string &name, std::string &error, const char *clone_device)
{
	if (name.empty() || name.size() > max_name) {
		error = "tap: bad interface name '" + name + "'";
		return nullptr;
	}
	int fd = ::open(clone_device, O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		error = std::string("tap: ") + clone_device + ": " + std::strerror(errno);
		return nullptr;
	}
	ifreq req{};
	req.ifr_flags = tun_tap_device | tun_no_packet_info;	// bare frames, no info prefix
	std::memcpy(req.ifr_name, name.data(), name.size());
	if (ioctl(fd, tun_set_interface, &req) != 0) {
		int e = errno;
		close(fd);
		error = "tap: " + name + ": " + std::strerror(e);
		if (e == EPERM || e == EACCES)
			error += " (needs the network administration privilege)";
		return nullptr;
	}
	return std::unique_ptr<tap_backend>(new tap_backend(fd));
}

tap_backend::~tap_backend()
{
	close(dev);
}

// An interface that is down refuses the write; the frame is lost as on a dead cable.
void
tap_backend::send(const uint8_t *frame, size_t len)
{
	(void)write(dev, frame, len);
}

bool
tap_backend::receive(std::vector<uint8_t> &frame)
{
	for (;;) {
		ssize_t n = read(dev, buffer.data(), buffer.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		if (size_t(n) <= max_frame) {
			frame.assign(buffer.begin(), buffer.begin() + n);
			return true;
		}
	}
}

} // namespace board::net
