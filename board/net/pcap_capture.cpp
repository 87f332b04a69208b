// The capturing back-end (see pcap_capture.h).
#include "pcap_capture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace board::net {

// Send records a frame before handing it on, so one the inner back-end loses still appears;
// receive records only what the inner one delivered. The header is written and flushed before an
// object exists, so record only appends.
std::unique_ptr<pcap_capture>
pcap_capture::create(std::unique_ptr<net_backend> inner, const std::string &path,
		     std::string &error)
{
	std::FILE *f = std::fopen(path.c_str(), "wb");
	if (!f) {
		error = path + ": " + std::strerror(errno);
		return nullptr;
	}
	pcap::file_header h{pcap::magic, pcap::version_major, pcap::version_minor, 0, 0,
			    pcap::snaplen, pcap::linktype_ethernet};
	if (std::fwrite(&h, sizeof h, 1, f) != 1 || std::fflush(f) != 0) {
		error = path + ": " + std::strerror(errno);
		std::fclose(f);
		return nullptr;
	}
	return std::unique_ptr<pcap_capture>(new pcap_capture(std::move(inner), f));
}

pcap_capture::~pcap_capture()
{
	std::fclose(file);
}

uint64_t
pcap_capture::cycles_to_us(uint64_t cycles, uint64_t hz)
{
	if (hz == 0)
		return 0;
	// Whole seconds and the remainder are scaled apart, since cycles * 1000000 could overflow: 250
	// cycles at 100 Hz give 2000000 + 500000.
	return cycles / hz * 1000000 + cycles % hz * 1000000 / hz;
}

void
pcap_capture::send(const uint8_t *frame, size_t len)
{
	record(frame, len);
	inner->send(frame, len);
}

bool
pcap_capture::receive(std::vector<uint8_t> &frame)
{
	if (!inner->receive(frame))
		return false;
	record(frame.data(), frame.size());
	return true;
}

// Flushed per frame so the file is complete up to the last frame if the board is killed,
// and can be read while the board runs.
void
pcap_capture::record(const uint8_t *frame, size_t len)
{
	// A failed write may leave a partial record, and a reader would misparse whatever followed it.
	if (write_failed)
		return;
	uint64_t us = origin_us + (now ? now() : 0);
	size_t wire_len = std::max(len, pcap::min_frame);
	uint32_t kept = uint32_t(std::min<size_t>(wire_len, pcap::snaplen));
	static const uint8_t zeros[pcap::min_frame] = {};
	// A 42-byte frame gives kept 60 and data 42, so 18 zeros follow it.
	size_t data = std::min<size_t>(len, kept);
	pcap::record_header r{uint32_t(us / 1000000), uint32_t(us % 1000000), kept,
			      uint32_t(wire_len)};
	// fwrite returns 0 for a zero size, so empty parts are skipped rather than taken as failures.
	if (std::fwrite(&r, sizeof r, 1, file) != 1 ||
	    (data && std::fwrite(frame, data, 1, file) != 1) ||
	    (kept > data && std::fwrite(zeros, kept - data, 1, file) != 1) ||
	    std::fflush(file) != 0)
		write_failed = true;
}

} // namespace board::net
