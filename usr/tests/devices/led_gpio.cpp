// LEDs on the board's GPIO lines 0-2 (the led_test module) through their sysfs files, as a
// shell user would write them: levels, the trigger list and names, the timer trigger with
// its delays, default-on, level 0 detaching a trigger, and the netdev trigger on eth0
// showing its link and blinking with the frames sent on it. The board's --gpio-trace lines
// show what reached the pins; tests/system/modules/led_periods.py measures the blinking.
// Runs as the first program.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>
#include <uapi/reboot.h>
#include <usr/fixture.h>
#include <usr/interface.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// Verdicts of its own: a helper of its own image, not a program of the test init.
int failures;

void
expect(const char *name, bool ok)
{
	print(ok ? "ok %s\n" : "FAIL %s\n", name);
	failures += !ok;
}

char path[128];
char text[512];

const char *
led_file(int led, const char *file)
{
	path[0] = '\0';
	text_append(text_append(text_append_number(text_append(path, "/sys/class/leds/test:"),
						   led), "/"), file);
	return path;
}

// The write's result: the byte count or the negative error.
long
put(int led, const char *file, const char *value)
{
	long fd = sys_open(led_file(led, file), O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write(fd, value, text_length(value));
	sys_close(fd);
	return n;
}

const char *
get(int led, const char *file)
{
	text[0] = '\0';
	long n = read_file(led_file(led, file), text, sizeof(text));
	if (n < 0)
		text[0] = '\0';
	return text;
}

bool
load_module()
{
	long fd = sys_open("/lib/modules/3.18.43/extra/led_test.ko", O_RDONLY, 0);
	if (fd < 0)
		return false;
	long r = sys_finit_module(fd, "", 0);
	sys_close(fd);
	return r == 0;
}

void
level_cases()
{
	expect("max_brightness 255", text_equal(get(0, "max_brightness"), "255\n"));
	expect("brightness 1", put(0, "brightness", "1") == 1);
	print("leds: line 0 high\n");
	expect("brightness 0", put(0, "brightness", "0\n") == 2);
	print("leds: line 0 low\n");
	expect("brightness 300", put(0, "brightness", "300") == 3);
	expect("300 is stored as 255", text_equal(get(0, "brightness"), "255\n"));
	const char *const bad[] = {"-1", "abc", "99999999999999999999", "12abc"};
	for (const char *value : bad)
		expect("bad level refused", put(0, "brightness", value) < 0);
	expect("empty write writes nothing", put(0, "brightness", "") == 0);
	expect("bad levels changed nothing", text_equal(get(0, "brightness"), "255\n"));
}

void
trigger_cases()
{
	expect("trigger list", text_equal(get(1, "trigger"), "[none] timer default-on netdev \n"));
	print("leds: timer on line 1\n");
	expect("timer attached", put(1, "trigger", "timer\n") == 6);
	expect("delay_on 100", put(1, "delay_on", "100") == 3);
	expect("delay_off 400", put(1, "delay_off", "400") == 3);
	expect("bad delay refused", put(1, "delay_on", "x") == -EINVAL);
	expect("delay_on reads 100", text_equal(get(1, "delay_on"), "100\n"));
	expect("trigger shows [timer]",
	       text_equal(get(1, "trigger"), "none [timer] default-on netdev \n"));
	sleep_ms(2600);
	expect("unknown trigger refused", put(1, "trigger", "blinky") == -EINVAL);
	expect("60-character name refused",
	       put(1, "trigger", "timertimertimertimertimertimertimertimertimertimertimertimer") ==
		       -EINVAL);
	expect("still [timer]", text_equal(get(1, "trigger"), "none [timer] default-on netdev \n"));
	expect("none detaches", put(1, "trigger", "none") == 4);
	print("leds: timer off line 1\n");
	expect("delay files gone", !path_exists(led_file(1, "delay_on")));

	expect("default-on", put(2, "trigger", "default-on") == 10);
	expect("default-on is full", text_equal(get(2, "brightness"), "255\n"));
	expect("level 0 detaches", put(2, "brightness", "0") == 1);
	expect("trigger none again", text_equal(get(2, "trigger"), "[none] timer default-on netdev \n"));
}

// Waits up to 5 s for eth0's carrier (the board's cable comes up with the port).
bool
eth0_carrier()
{
	for (int i = 0; i < 50; i++) {
		char carrier[8] = {};
		if (read_file("/sys/class/net/eth0/carrier", carrier, sizeof carrier) > 0 &&
		    text_equal(carrier, "1\n"))
			return true;
		sleep_ms(100);
	}
	return false;
}

// Line 2 under the netdev trigger: lit while eth0's link is up, dark for an interval
// after each sample that saw a frame leave, dark again once eth0 goes down.
void
netdev_cases()
{
	expect("netdev attached", put(2, "trigger", "netdev") == 6);
	expect("watches eth0", put(2, "device_name", "eth0\n") == 5);
	expect("link and tx", put(2, "mode", "link tx\n") == 8);
	const long sk = sys_socket(AF_PACKET, SOCK_DGRAM, 0);
	const long index = interface_index(sk, "eth0");
	// Only this program's frames may blink: the link's own IPv6 start-up (DAD, router
	// solicitations, MLD reports) stays off.
	expect("IPv6 off on eth0", mount_at("/proc", "proc") &&
	       write_file("/proc/sys/net/ipv6/conf/eth0/disable_ipv6", "1\n") == 2);
	expect("eth0 up", interface_set_up(sk, "eth0", true) == 0 && eth0_carrier());
	sleep_ms(500);
	print("leds: netdev traffic on line 2\n");
	sockaddr_ll to = {};
	to.sll_family = AF_PACKET;
	to.sll_protocol = u16(0xb588); // 0x88b5, the local experimental type, in network order
	to.sll_ifindex = int(index);
	to.sll_halen = 6;
	for (int i = 0; i < 6; i++)
		to.sll_addr[i] = 0xff;
	const char payload[46] = "netdev trigger";
	int sent = 0;
	for (int i = 0; i < 20; i++) {
		sent += sys_sendto(sk, payload, sizeof payload, 0, &to, sizeof to) == sizeof payload;
		sleep_ms(200);
	}
	expect("20 frames sent", sent == 20);
	expect("eth0 down", interface_set_up(sk, "eth0", false) == 0);
	sleep_ms(200);
	print("leds: netdev off line 2\n");
	expect("netdev detached", put(2, "trigger", "none") == 4);
	sys_close(sk);
}

} // namespace

int
main()
{
	print("leds: start\n");
	expect("module loaded", load_module());
	expect("sysfs mounted", mount_at("/sys", "sysfs"));
	level_cases();
	trigger_cases();
	netdev_cases();
	print("leds: %d failed\n", failures);
	sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0);
	for (;;)
		sleep_ms(1000);
}
