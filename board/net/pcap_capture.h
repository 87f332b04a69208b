// A back-end that records the traffic of another: every frame sent and received passes
// through unchanged and is appended to a capture file in the public pcap format (Ethernet
// link type), which packet analysers read. A frame is recorded as the wire carries it: one
// shorter than the Ethernet minimum of 60 bytes (without check sequence) with the zero
// padding the sender adds. Time stamps come from the board's virtual time, so two runs of
// the same program give the same file; an origin, such as the wall clock when the board
// started, can be added so that the stamps line up with a host capture's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "net_backend.h"

namespace board::net {

namespace pcap {

// The file starts with this, in the writer's byte order (the magic tells the reader which).
struct file_header {
	uint32_t magic;
	uint16_t version_major;
	uint16_t version_minor;
	int32_t thiszone;	// time stamps are already in the recorded time zone
	uint32_t sigfigs;
	uint32_t snaplen;	// longest record kept
	uint32_t linktype;
};
static_assert(sizeof(file_header) == 24);

// Each frame is this header followed by incl_len bytes.
struct record_header {
	uint32_t ts_sec;
	uint32_t ts_usec;
	uint32_t incl_len;	// bytes stored
	uint32_t orig_len;	// bytes on the wire
};
static_assert(sizeof(record_header) == 16);

constexpr uint32_t magic = 0xa1b2c3d4;	// microsecond time stamps
constexpr uint16_t version_major = 2;
constexpr uint16_t version_minor = 4;
constexpr uint32_t linktype_ethernet = 1;
constexpr uint32_t snaplen = 65535;
constexpr size_t min_frame = 60;	// the wire's shortest, without check sequence

} // namespace pcap

class pcap_capture : public net_backend {
public:
	// Microseconds of virtual time since the board started.
	using time_source = std::function<uint64_t()>;

	// Creates (or empties) the file at path and writes its header; nullptr with a
	// one-line message when it cannot.
	static std::unique_ptr<pcap_capture> create(std::unique_ptr<net_backend> inner,
						    const std::string &path, std::string &error);

	~pcap_capture() override;
	pcap_capture(const pcap_capture &) = delete;
	pcap_capture &operator=(const pcap_capture &) = delete;

	// The machine's clock exists only after the back-ends are made; until set, stamps are 0.
	void set_time_source(time_source now_us) { now = std::move(now_us); }
	// Microseconds added to every stamp (0: stamps count from the board's start).
	void set_origin(uint64_t us) { origin_us = us; }
	// Virtual microseconds of a cycle count at hz, without overflowing on long runs.
	static uint64_t cycles_to_us(uint64_t cycles, uint64_t hz);

	bool carrier() const override { return inner->carrier(); }
	void send(const uint8_t *frame, size_t len) override;
	bool receive(std::vector<uint8_t> &frame) override;

	// A write to the file failed; recording stopped there, traffic goes on.
	bool failed() const { return write_failed; }

private:
	pcap_capture(std::unique_ptr<net_backend> in, std::FILE *f)
		: inner(std::move(in)), file(f) {}
	void record(const uint8_t *frame, size_t len);

	std::unique_ptr<net_backend> inner;
	std::FILE *file;
	time_source now;
	uint64_t origin_us = 0;
	bool write_failed = false;
};

} // namespace board::net
