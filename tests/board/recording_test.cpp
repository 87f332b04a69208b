// Recordings of host input and their replay: the file round trip (a file cut short by a
// killed board keeps the entries before the cut), inputs handed over exactly at their
// recorded cycle, carrier changes by query number, and the report of a replay that left
// the recorded run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/record_ports.h"
#include "host/recording.h"
#include "host/replay_ports.h"
#include "net/net_backend.h"

using namespace board;

namespace {

// The process id in the name keeps test runs that overlap from sharing a file. Tests in one
// process reuse the same name one after another, so the destructor has to remove it before the
// next begins.
struct scratch_file {
	std::string path = (std::filesystem::temp_directory_path() /
			    ("vemlo-recording-" + std::to_string(::getpid()) + ".rec"))
				   .string();
	~scratch_file() { std::remove(path.c_str()); }
};

// A cable whose frames and carrier the test sets.
struct scripted_cable : net::net_backend {
	std::vector<std::vector<uint8_t>> waiting;
	bool level = true;
	bool carrier() const override { return level; }
	void send(const uint8_t *, size_t) override {}
	// Hands over one frame per call, oldest first, and leaves the caller's buffer alone when
	// nothing waits.
	bool receive(std::vector<uint8_t> &frame) override
	{
		if (waiting.empty())
			return false;
		frame = waiting.front();
		waiting.erase(waiting.begin());
		return true;
	}
};

// Its own input never yields a byte, so whatever a replay console wrapped around it returns can
// only come from the recording.
struct null_console : console_port {
	std::string out;
	void output(uint8_t b) override { out += char(b); }
	size_t input(uint8_t *, size_t) override { return 0; }
	bool input_open() const override { return true; }
};

} // namespace

TEST(recording, frames_and_carrier_replay_at_their_cycle_and_query)
{
	scratch_file file;
	// The time sources capture this variable by reference, so assigning to it is what moves time
	// for the recorder and later for the replay.
	uint64_t now = 0;
	{
		std::string error;
		auto rec = recorder::create(file.path, "inputs= eth0\n", {1, 2, 3}, error);
		ASSERT_TRUE(rec) << error;
		rec->set_time_source([&] { return now; });
		auto cable = std::make_unique<scripted_cable>();
		// Taken before the move, because the port owns the cable afterwards; the pointer is good
		// only while the port lives.
		scripted_cable *live = cable.get();
		recording_backend port(std::move(cable), *rec, 0);
		std::vector<uint8_t> f;
		EXPECT_TRUE(port.carrier());		// query 0 (always recorded)
		now = 100;
		live->waiting = {{0xaa, 1}, {0xaa, 2}};
		// Both frames are taken in cycle 100, and the third call, which finds nothing, must add no
		// entry.
		EXPECT_TRUE(port.receive(f) && port.receive(f) && !port.receive(f));
		EXPECT_TRUE(port.carrier());		// query 1: unchanged, not recorded
		live->level = false;
		EXPECT_FALSE(port.carrier());		// query 2: fell
		now = 250;
		live->waiting = {{0xbb}};
		EXPECT_TRUE(port.receive(f));
	}

	recording r;
	std::string error;
	ASSERT_TRUE(read_recording(file.path, r, error)) << error;
	EXPECT_EQ(r.settings, "inputs= eth0\n");
	EXPECT_EQ(r.flash, (std::vector<uint8_t>{1, 2, 3}));
	// Query 0, the two frames of cycle 100, the carrier fall at query 2 and the frame of cycle 250
	// make five.
	ASSERT_EQ(r.entries.size(), 5u);

	replay_source source(std::move(r));
	now = 0;
	source.set_time_source([&] { return now; });
	replay_backend port(source, 0);
	std::vector<uint8_t> f;
	// Carrier answers go by the count of queries, so the replay has to ask as often as the
	// recording did: query 0 gives true, query 1 has no entry and repeats it, query 2 gives false.
	// Calls to receive may differ in number; the extra ones below do not count as leaving the
	// recording.
	EXPECT_TRUE(port.carrier());
	EXPECT_FALSE(port.receive(f)) << "nothing before cycle 100";
	now = 100;
	EXPECT_TRUE(port.carrier());
	EXPECT_FALSE(port.carrier());
	ASSERT_TRUE(port.receive(f));
	EXPECT_EQ(f, (std::vector<uint8_t>{0xaa, 1}));
	ASSERT_TRUE(port.receive(f));
	EXPECT_FALSE(port.receive(f));
	// One cycle short of the recorded 250, to show that a frame is not released early.
	now = 249;
	EXPECT_FALSE(port.receive(f));
	now = 250;
	ASSERT_TRUE(port.receive(f));
	EXPECT_EQ(f, (std::vector<uint8_t>{0xbb}));
	std::FILE *sink = std::tmpfile();
	EXPECT_TRUE(source.report(sink));
	std::fclose(sink);
}

TEST(recording, a_cut_file_keeps_its_whole_entries_and_a_late_board_is_reported)
{
	scratch_file file;
	uint64_t now = 10;
	{
		std::string error;
		auto rec = recorder::create(file.path, "inputs=\n", {}, error);
		ASSERT_TRUE(rec) << error;
		rec->set_time_source([&] { return now; });
		rec->add(record_kind::console_input, 0, "ab", 2);
		now = 20;
		rec->add(record_kind::control, 0, "eth0 unplug", 11);
		now = 30;
		rec->add(record_kind::console_input, 0, "cdef", 4);
	}
	// The last entry ends in the four bytes "cdef", so taking two bytes off cuts that entry and
	// leaves the first two whole.
	std::filesystem::resize_file(file.path, std::filesystem::file_size(file.path) - 2);

	recording r;
	std::string error;
	ASSERT_TRUE(read_recording(file.path, r, error)) << error;
	ASSERT_EQ(r.entries.size(), 2u) << "the entry the cut went through is dropped";

	replay_source source(std::move(r));
	source.set_time_source([&] { return now; });
	null_console out;
	replay_console console(out, source);
	replay_control control(source);
	uint8_t buf[16];
	std::string line;
	// The clock still stands at 30 from the recording, so it has to be set back before the first
	// request. Input recorded for cycle 10 is still delivered at 15, but the replay now counts as
	// having left the recording.
	now = 15;	// the board asks later than it did when recorded
	EXPECT_EQ(console.input(buf, sizeof buf), 2u);
	now = 20;
	EXPECT_TRUE(control.next_command(line));
	EXPECT_EQ(line, "eth0 unplug");
	EXPECT_TRUE(control.open());

	char text[256] = {};
	std::FILE *sink = std::tmpfile();
	EXPECT_FALSE(source.report(sink));
	// The stream was just written, and C requires repositioning before it may be read.
	std::rewind(sink);
	size_t n = std::fread(text, 1, sizeof text - 1, sink);
	std::fclose(sink);
	EXPECT_NE(std::string(text, n).find("left the recording at cycle 15: console input recorded "
					    "for cycle 10"),
		  std::string::npos)
		<< text;
}

TEST(recording, a_file_that_is_no_recording_is_refused)
{
	scratch_file file;
	std::FILE *f = std::fopen(file.path.c_str(), "wb");
	std::fputs("VEMLOREX and more", f);
	std::fclose(f);
	recording r;
	std::string error;
	EXPECT_FALSE(read_recording(file.path, r, error));
	EXPECT_NE(error.find("not a board recording"), std::string::npos) << error;
	// Nothing creates this path, so it covers a file that cannot be opened.
	EXPECT_FALSE(read_recording(file.path + ".missing", r, error));
}
