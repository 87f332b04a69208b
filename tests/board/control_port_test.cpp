// The control channel on a descriptor and the machine's dispatch of its commands: lines cut
// anywhere by the host come out whole, an overlong line is refused without losing the next,
// every command gets one reply on a socket and none on a FIFO, and the end of the channel
// is seen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board.h"
#include "host/control_port.h"

using namespace board;

namespace {

std::string
read_replies(int fd)
{
	char buf[4096];
	ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
	return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

} // namespace

TEST(control_port, lines_come_whole_and_overlong_ones_are_refused)
{
	int fds[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
	fd_control control(fds[1]);
	std::string line;
	EXPECT_FALSE(control.next_command(line));

	const std::string overlong(300, 'x');
	const std::string sent = "eth0 unp" + std::string("lug\r\neth1 plug\n") + overlong + "\neth0 wedge-tx\n";
	ASSERT_EQ(write(fds[0], sent.data(), 8), 8);
	EXPECT_FALSE(control.next_command(line)) << "half a line waits";
	ASSERT_EQ(write(fds[0], sent.data() + 8, sent.size() - 8), ssize_t(sent.size() - 8));
	std::vector<std::string> got;
	while (control.next_command(line))
		got.push_back(line);
	EXPECT_EQ(got, (std::vector<std::string>{"eth0 unplug", "eth1 plug", "eth0 wedge-tx"}));
	EXPECT_EQ(read_replies(fds[0]), "error: command longer than 256 bytes\n");
	EXPECT_TRUE(control.open());

	// An overlong line that arrives in pieces is refused as well.
	const std::string piece(200, 'y');
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(write(fds[0], piece.data(), piece.size()), ssize_t(piece.size()));
		EXPECT_FALSE(control.next_command(line));
	}
	ASSERT_EQ(write(fds[0], "\neth0 plug\n", 11), 11);
	EXPECT_TRUE(control.next_command(line));
	EXPECT_EQ(line, "eth0 plug");
	EXPECT_EQ(read_replies(fds[0]), "error: command longer than 256 bytes\n");

	control.reply("ok eth0 unplug");
	EXPECT_EQ(read_replies(fds[0]), "ok eth0 unplug\n");
	close(fds[0]);
	EXPECT_FALSE(control.next_command(line));
	EXPECT_FALSE(control.open());
}

// A FIFO opened for reading and writing (--control fd:5 5<>fifo) hands the board each
// command once: its replies are not written back into it, where they would come back as
// commands for ever.
TEST(control_port, a_fifo_gives_each_command_once_and_gets_no_replies)
{
	char dir[] = "/tmp/vemlo-control-XXXXXX";
	ASSERT_TRUE(mkdtemp(dir));
	const std::string path = std::string(dir) + "/fifo";
	ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
	int fd = open(path.c_str(), O_RDWR);
	ASSERT_GE(fd, 0);
	machine m(machine_config{});
	{
		fd_control control(fd);
		EXPECT_FALSE(control.answers());
		const std::string sent = "eth0 cable off\neth9 plug\n";
		ASSERT_EQ(write(fd, sent.data(), sent.size()), ssize_t(sent.size()));
		std::vector<std::string> got;
		std::string line;
		for (int i = 0; i < 10 && control.next_command(line); i++) {
			got.push_back(line);
			control.reply(m.control_command(line));
		}
		EXPECT_EQ(got, (std::vector<std::string>{"eth0 cable off", "eth9 plug"}));
		int left = -1;
		ASSERT_EQ(ioctl(fd, FIONREAD, &left), 0);
		EXPECT_EQ(left, 0) << "a reply went into the FIFO";
	}
	unlink(path.c_str());
	rmdir(dir);
}

TEST(control_port, the_machine_routes_commands_to_its_controllers)
{
	machine m(machine_config{});
	struct {
		const char *command, *reply;
	} cases[] = {
		{"eth1 unplug", "ok eth1 unplug"},
		{"eth0 cable off", "ok eth0 cable off, no link"},
		{"eth0 rx-fault 0x0002", "ok eth0 rx-fault 0x0002 queued, 1 pending"},
		{"eth0 rx-fault 0x0100", "error: rx-fault STATUS [length N], STATUS within 0xfcff"},
		{"eth2 unplug", "error: unknown target 'eth2' (eth0 or eth1)"},
		{"", "error: unknown target '' (eth0 or eth1)"},
	};
	for (auto &c : cases)
		EXPECT_EQ(m.control_command(c.command), c.reply) << c.command;
	EXPECT_TRUE(m.eth1.unplugged());
	EXPECT_FALSE(m.eth0.unplugged());
	EXPECT_EQ(m.eth1.read(net::tulip::csr5, 4), 0xffffffffu);
	EXPECT_EQ(m.eth0.rx_faults_pending(), 1u);
}
