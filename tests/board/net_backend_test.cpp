// The Ethernet back-ends behind the command line: the UDP tunnel between two ends in one
// process, the pcap capture's file bytes, the option parser, descriptor checks, and the TAP
// device refusing cleanly without privileges.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "net/backend_option.h"
#include "net/pcap_capture.h"
#include "net/socket_backend.h"
#include "net/tap_backend.h"
#include "net/udp_backend.h"

using namespace board::net;

namespace {

std::vector<uint8_t>
test_frame(size_t len, uint8_t seed)
{
	std::vector<uint8_t> f(len);
	for (size_t i = 0; i < len; i++)
		f[i] = uint8_t(seed + i * 7);
	return f;
}

// Loopback delivery is quick but not instantaneous: poll a little before giving up.
bool
receive_soon(net_backend &b, std::vector<uint8_t> &frame)
{
	for (int i = 0; i < 200; i++) {
		if (b.receive(frame))
			return true;
		usleep(1000);
	}
	return false;
}

// A port nobody holds right now (the host picks it, we let it go).
uint16_t
free_udp_port()
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof a;
	bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
	getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
	close(s);
	return ntohs(a.sin_port);
}

TEST(udp_backend, tunnel_carries_frames_both_ways_and_drops_oversized_and_strangers)
{
	uint16_t pa = free_udp_port(), pb = free_udp_port();
	ASSERT_NE(pa, pb);
	std::string error;
	auto a = udp_backend::open(pa, "127.0.0.1", pb, error);
	ASSERT_TRUE(a) << error;
	auto b = udp_backend::open(pb, "127.0.0.1", pa, error);
	ASSERT_TRUE(b) << error;
	EXPECT_EQ(a->local_port(), pa);
	EXPECT_TRUE(a->carrier());

	std::vector<uint8_t> got;
	EXPECT_FALSE(a->receive(got));	// nothing waits: no block, no frame

	auto small = test_frame(60, 1), full = test_frame(udp_backend::max_frame, 2);
	a->send(small.data(), small.size());
	ASSERT_TRUE(receive_soon(*b, got));
	EXPECT_EQ(got, small);
	b->send(full.data(), full.size());
	ASSERT_TRUE(receive_soon(*a, got));
	EXPECT_EQ(got, full);

	// One byte past the largest frame is dropped whole; the frame behind it still arrives.
	auto big = test_frame(udp_backend::max_frame + 1, 3), after = test_frame(64, 4);
	b->send(big.data(), big.size());
	b->send(after.data(), after.size());
	ASSERT_TRUE(receive_soon(*a, got));
	EXPECT_EQ(got, after);

	// A datagram from anyone but the configured peer never reaches the port.
	int stranger = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	to.sin_port = htons(pa);
	auto odd = test_frame(60, 5);
	sendto(stranger, odd.data(), odd.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
	close(stranger);
	b->send(after.data(), after.size());
	ASSERT_TRUE(receive_soon(*a, got));
	EXPECT_EQ(got, after);
	EXPECT_FALSE(a->receive(got));
}

TEST(udp_backend, peer_not_running_loses_frames_quietly)
{
	uint16_t pa = free_udp_port(), gone = free_udp_port();
	std::string error;
	auto a = udp_backend::open(pa, "127.0.0.1", gone, error);
	ASSERT_TRUE(a) << error;
	auto f = test_frame(60, 6);
	a->send(f.data(), f.size());
	usleep(5000);
	std::vector<uint8_t> got;
	EXPECT_FALSE(a->receive(got));	// the "port unreachable" is swallowed, not a frame
	EXPECT_FALSE(udp_backend::open(pa, "127.0.0.1", gone, error));	// port taken
	EXPECT_NE(error.find(std::to_string(pa)), std::string::npos) << error;
}

struct pcap_fixture : ::testing::Test {
	// ctest runs the tests side by side: each gets a file of its own.
	std::string path = ::testing::TempDir() + "vemlo_capture_" +
			   ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
			   std::to_string(::getpid()) + ".pcap";
	std::unique_ptr<socket_backend> far;
	std::unique_ptr<pcap_capture> cap;
	uint64_t cycles = 0;
	static constexpr uint64_t hz = 200000000;

	void SetUp() override
	{
		auto p = socket_backend::make_pair();
		ASSERT_TRUE(p.first && p.second);
		far = std::move(p.second);
		std::string error;
		cap = pcap_capture::create(std::move(p.first), path, error);
		ASSERT_TRUE(cap) << error;
		cap->set_time_source([this] { return pcap_capture::cycles_to_us(cycles, hz); });
	}
	void TearDown() override { std::remove(path.c_str()); }

	std::vector<uint8_t> file_bytes()
	{
		std::vector<uint8_t> bytes;
		if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
			int c;
			while ((c = std::fgetc(f)) != EOF)
				bytes.push_back(uint8_t(c));
			std::fclose(f);
		}
		return bytes;
	}
};

uint32_t
host32(const std::vector<uint8_t> &b, size_t at)
{
	uint32_t v;
	std::memcpy(&v, &b[at], 4);
	return v;
}

uint16_t
host16(const std::vector<uint8_t> &b, size_t at)
{
	uint16_t v;
	std::memcpy(&v, &b[at], 2);
	return v;
}

TEST_F(pcap_fixture, records_sent_and_received_frames_with_virtual_time)
{
	auto out = test_frame(60, 10), in = test_frame(1514, 20);
	cycles = 3 * hz + hz / 4;	// 3.25 s
	cap->send(out.data(), out.size());
	std::vector<uint8_t> got;
	ASSERT_TRUE(far->receive(got));
	EXPECT_EQ(got, out);	// passed through unchanged

	far->send(in.data(), in.size());
	cycles = 7 * hz + 123;	// 7 s and 0.615 us
	ASSERT_TRUE(receive_soon(*cap, got));
	EXPECT_EQ(got, in);
	EXPECT_FALSE(cap->receive(got));	// nothing waits: nothing recorded

	auto b = file_bytes();
	ASSERT_EQ(b.size(), 24 + 16 + out.size() + 16 + in.size());
	EXPECT_EQ(host32(b, 0), 0xa1b2c3d4u);
	EXPECT_EQ(host16(b, 4), 2);
	EXPECT_EQ(host16(b, 6), 4);
	EXPECT_EQ(host32(b, 8), 0u);
	EXPECT_EQ(host32(b, 12), 0u);
	EXPECT_EQ(host32(b, 16), 65535u);
	EXPECT_EQ(host32(b, 20), 1u);	// Ethernet

	size_t r = 24;
	EXPECT_EQ(host32(b, r), 3u);
	EXPECT_EQ(host32(b, r + 4), 250000u);
	EXPECT_EQ(host32(b, r + 8), out.size());
	EXPECT_EQ(host32(b, r + 12), out.size());
	EXPECT_TRUE(std::equal(out.begin(), out.end(), b.begin() + r + 16));
	r += 16 + out.size();
	EXPECT_EQ(host32(b, r), 7u);
	EXPECT_EQ(host32(b, r + 4), 0u);
	EXPECT_EQ(host32(b, r + 8), in.size());
	EXPECT_EQ(host32(b, r + 12), in.size());
	EXPECT_TRUE(std::equal(in.begin(), in.end(), b.begin() + r + 16));
	EXPECT_FALSE(cap->failed());
}

// What the wire carries: frames under the minimum with the sender's zero padding, whichever
// way they go, while the frame itself passes through at its own length; stamps count from
// the origin given.
TEST_F(pcap_fixture, short_frames_are_recorded_padded_and_stamps_count_from_the_origin)
{
	const uint64_t origin = 1767225600ull * 1000000 + 123456;	// a wall clock, in us
	cap->set_origin(origin);
	cycles = hz / 2;
	struct {
		size_t len;
		bool outgoing;
	} cases[] = {{42, false}, {42, true}, {59, true}, {60, true}, {61, false}};
	for (auto &c : cases) {
		auto f = test_frame(c.len, uint8_t(c.len));
		std::vector<uint8_t> got;
		if (c.outgoing) {
			cap->send(f.data(), f.size());
			ASSERT_TRUE(far->receive(got));
		} else {
			far->send(f.data(), f.size());
			ASSERT_TRUE(receive_soon(*cap, got));
		}
		EXPECT_EQ(got, f) << c.len << ": passed on as it came";
	}
	auto b = file_bytes();
	size_t r = 24;
	for (auto &c : cases) {
		ASSERT_LE(r + 16, b.size());
		size_t wire = std::max<size_t>(c.len, 60);
		EXPECT_EQ(host32(b, r), uint32_t((origin + 500000) / 1000000));
		EXPECT_EQ(host32(b, r + 4), uint32_t((origin + 500000) % 1000000));
		EXPECT_EQ(host32(b, r + 8), wire) << c.len;
		EXPECT_EQ(host32(b, r + 12), wire) << c.len;
		auto f = test_frame(c.len, uint8_t(c.len));
		f.resize(wire, 0);
		ASSERT_LE(r + 16 + wire, b.size());
		EXPECT_TRUE(std::equal(f.begin(), f.end(), b.begin() + r + 16)) << c.len;
		r += 16 + wire;
	}
	EXPECT_EQ(r, b.size());
}

TEST_F(pcap_fixture, carrier_follows_the_wrapped_back_end)
{
	EXPECT_TRUE(cap->carrier());
	far.reset();
	EXPECT_FALSE(cap->carrier());
}

TEST(pcap_capture, time_conversion_and_refused_file)
{
	EXPECT_EQ(pcap_capture::cycles_to_us(0, 200000000), 0u);
	EXPECT_EQ(pcap_capture::cycles_to_us(199, 200000000), 0u);
	EXPECT_EQ(pcap_capture::cycles_to_us(200, 200000000), 1u);
	// A month of virtual time at 250 MHz does not overflow the multiplication.
	uint64_t month = 30ull * 86400;
	EXPECT_EQ(pcap_capture::cycles_to_us(month * 250000000 + 500, 250000000),
		  month * 1000000 + 2);

	std::string error;
	auto p = socket_backend::make_pair();
	EXPECT_FALSE(pcap_capture::create(std::move(p.first), "/nonexistent-dir/x.pcap", error));
	EXPECT_NE(error.find("/nonexistent-dir/x.pcap"), std::string::npos) << error;
}

TEST(backend_option, good_options_parse_into_their_fields)
{
	backend_option s;
	std::string error;
	ASSERT_TRUE(parse_backend_option("udp:5000:127.0.0.1:5001", s, error)) << error;
	EXPECT_EQ(s.type, backend_option::kind::udp);
	EXPECT_EQ(s.local_port, 5000);
	EXPECT_EQ(s.remote_host, "127.0.0.1");
	EXPECT_EQ(s.remote_port, 5001);
	ASSERT_TRUE(parse_backend_option("udp:1:[::1]:65535", s, error)) << error;
	EXPECT_EQ(s.remote_host, "::1");
	EXPECT_EQ(s.remote_port, 65535);
	ASSERT_TRUE(parse_backend_option("udp:7:peer.example:8", s, error)) << error;
	EXPECT_EQ(s.remote_host, "peer.example");
	ASSERT_TRUE(parse_backend_option("fd:3", s, error)) << error;
	EXPECT_EQ(s.type, backend_option::kind::fd);
	EXPECT_EQ(s.fd, 3);
	ASSERT_TRUE(parse_backend_option("tap:vemlo0", s, error)) << error;
	EXPECT_EQ(s.type, backend_option::kind::tap);
	EXPECT_EQ(s.tap_name, "vemlo0");
}

TEST(backend_option, malformed_options_are_refused_with_a_message)
{
	const char *bad[] = {
		"", "udp", "udp:", "udp:5000", "udp:5000:host", "udp:5000::5001",
		"udp:0:h:5001", "udp:5000:h:0", "udp:65536:h:1", "udp:x:h:1", "udp:+5:h:1",
		"udp: 5:h:1", "udp:5:h:1x", "udp:5:[]:6",
		"fd", "fd:", "fd:-1", "fd:3x", "fd:0x3", "fd:99999999999",
		"tap:", "tap:1234567890123456", "tap:a/b", "tap:a:b", "tap:a b", "tap:..",
		"pcap:x.pcap", "socket:3", "UDP:1:h:2",
	};
	for (const char *text : bad) {
		backend_option s;
		std::string error;
		EXPECT_FALSE(parse_backend_option(text, s, error)) << "'" << text << "'";
		EXPECT_FALSE(error.empty()) << "'" << text << "'";
	}
}

TEST(backend_option, fd_must_be_a_datagram_socket)
{
	std::string error;
	backend_option s;
	s.type = backend_option::kind::fd;

	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	s.fd = pair[0];
	EXPECT_FALSE(open_backend(s, error));	// a byte stream has no frame boundaries
	EXPECT_NE(error.find("fd:"), std::string::npos) << error;
	close(pair[0]);
	close(pair[1]);
	s.fd = pair[0];	// closed now
	EXPECT_FALSE(open_backend(s, error));

	ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
	s.fd = pair[0];
	auto b = open_backend(s, error);	// takes ownership of pair[0]
	ASSERT_TRUE(b) << error;
	socket_backend far(pair[1]);
	auto f = test_frame(60, 30);
	far.send(f.data(), f.size());
	std::vector<uint8_t> got;
	ASSERT_TRUE(receive_soon(*b, got));
	EXPECT_EQ(got, f);
}

TEST(tap_backend, open_failure_is_reported_not_fatal)
{
	std::string error;
	EXPECT_FALSE(tap_backend::open("vemlo0", error, "/nonexistent/tun"));
	EXPECT_NE(error.find("/nonexistent/tun"), std::string::npos) << error;
	EXPECT_FALSE(tap_backend::open("", error));
	EXPECT_FALSE(tap_backend::open("sixteen-chars-xx", error));

	auto tap = tap_backend::open("vemlotest0", error);
	if (!tap) {
		EXPECT_NE(error.find("tap"), std::string::npos) << error;
		EXPECT_EQ(error.find('\n'), std::string::npos) << error;
		GTEST_SKIP() << "no privilege for a TAP device: " << error;
	}
	EXPECT_TRUE(tap->carrier());
	std::vector<uint8_t> got;
	EXPECT_FALSE(tap->receive(got));	// a fresh interface is down: nothing, no block
}

} // namespace
