// vemlo-board: the ADM8668 board program. Parses the options, builds the machine, loads the
// program as the boot loader would, connects the console (and gdb), runs, and exits with the
// status the program gave through the software-reset register (or, with --reset reboot,
// boots it again on each software reset until the run ends otherwise).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <getopt.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <string>
#include <time.h>
#include <vector>

#include "board.h"
#include "boot/loader.h"
#include "boot/crc32.h"
#include "boot/format.h"
#include "host/console.h"
#include "host/gdb_stub.h"
#include "host/record_ports.h"
#include "host/recording.h"
#include "host/replay_ports.h"
#include "net/backend_option.h"
#include "net/pcap_capture.h"
#include "pci/fixtures.h"
#include "profile/profiler.h"

using namespace board;

namespace {

// Runs a simulated board from the command line, from option text to exit status. parse turns the
// arguments into one options value and ends the process on a bad one; run_board then fills a
// run_host with what must outlive a machine and calls boot_once for the first boot and again after
// a software reset that is to restart. The setup helpers return 0, or an exit status after
// printing a message. Their order matters: prepare_inputs decides between live, recorded and
// replayed inputs, open_ports builds on that choice, and attach_host needs the open captures.
const char usage_text[] =
	"usage: vemlo-board [options] (--image FILE | --elf FILE | --flash FILE --boot-flash)\n"
	"  --image FILE          boot a legacy image (as mkimage writes it)\n"
	"  --elf FILE            boot an ELF32 little-endian MIPS executable\n"
	"  --boot-flash          boot the legacy image at flash offset 0x40000 (needs --flash)\n"
	"  --append \"TEXT\"       boot arguments after argv[0] \"vemlo\", split at blanks\n"
	"  --ram MIB             RAM size in MiB (1-256, default 16)\n"
	"  --cpu MODEL           4kec (default), 4kec-r1, 24kf (with an FPU) or 4kec-32k\n"
	"                        (32 KB two-way caches that alias)\n"
	"  --strict-icache       stores reach code already fetched only after a CACHE\n"
	"                        instruction invalidates its line (or SYNCI), as on the 4KEc\n"
	"  --engine NAME         translator (default: the guest's code as host code, made\n"
	"                        once) or interpreter (the reference); both run a program\n"
	"                        alike to the instruction\n"
	"  --translate-after N   translate code once it has been entered N times (1-255,\n"
	"                        default 8; 1 translates everything at once)\n"
	"  --exception-log FILE  write a line for every exception and interrupt: the cycle,\n"
	"                        ExcCode, the instruction's address, whether it sat in a\n"
	"                        delay slot and a digest of the registers\n"
	"  --chip-id HEX         chip identification register (default 0x86880001)\n"
	"  --clock-step N        clock strap step, CPU clock 175 + 5 * N MHz (0-15, default 5)\n"
	"  --realtime            pace virtual time to the wall clock: never ahead of it, and\n"
	"                        on a host too slow to keep up, slower, never catching up\n"
	"                        (lag beyond 20 ms is given up; --stats: realtime_lag_us)\n"
	"  --realtime-scale N    --realtime with one virtual second lasting N wall seconds\n"
	"                        (1-1000), for host peers that react in wall time\n"
	"  --gdb PORT            wait for gdb on 127.0.0.1:PORT before the first instruction\n"
	"                        (0: any free port, printed on standard error)\n"
	"  --stats               print instruction and exception counts on standard error\n"
	"                        (at the end of each boot; with --realtime also the lag\n"
	"                        given up)\n"
	"  --max-instructions N  end the run after N instructions (of each boot)\n"
	"  --profile FILE        count the instructions of each kernel and user function and\n"
	"                        call stack; at the end write them to FILE as collapsed\n"
	"                        stacks (\"a;b;c N\" a line; exceptions and interrupts are\n"
	"                        frames of their own) and per function to FILE.flat\n"
	"  --profile-symbols ELF the kernel's symbols (default: the --elf file)\n"
	"  --profile-program PATH=ELF\n"
	"                        the symbols of the user program the kernel executes as\n"
	"                        PATH; may be repeated\n"
	"  --profile-from PLACE, --profile-until PLACE\n"
	"                        profile from the first instruction at PLACE (a kernel\n"
	"                        symbol or a 0x address) up to the first at the other; with\n"
	"                        --profile-from alone, until that function returns\n"
	"  --reset MODE          what a software reset does: exit (default) ends the run\n"
	"                        with the status it carries; reboot starts a fresh boot of\n"
	"                        the same program (from the flash as it is now, with\n"
	"                        --boot-flash), so that only Ctrl-A x or another end of\n"
	"                        the run leaves; not with --gdb, --record or --replay\n"
	"  --warm-resets N       the first N software resets restart the board in the same\n"
	"                        run with RAM kept as it is (the loader writes only the\n"
	"                        kernel and its hand-off area); the next one ends the run;\n"
	"                        not with --gdb, --record or --replay\n"
	"  --console-log FILE    copy the console output to FILE\n"
	"  --console-keys        interpret Ctrl-A x and Ctrl-A Ctrl-A on console input that is\n"
	"                        no terminal too (a pipe or a file)\n"
	"  --flash FILE          keep the 8 MiB flash in FILE (created erased when missing)\n"
	"  --flash-chip MODEL    amd (default) or intel command-set flash chip\n"
	"  --flash-stats         at exit print \"flash: N erases, M programs\" on standard\n"
	"                        error: the erase and program operations the chip started\n"
	"                        (a write-buffer program is one), failed ones included\n"
	"  --flash-fail-program OFFSET, --flash-fail-erase OFFSET\n"
	"                        a worn spot: every program of the 16-bit word holding\n"
	"                        flash byte OFFSET (every erase of its block) fails with\n"
	"                        the chip's error status\n"
	"  --flash-power-cut-after N\n"
	"                        cut the power once N program and erase operations have\n"
	"                        finished: the next one stops half done (half its words\n"
	"                        programmed, half its block erased), the board stops at\n"
	"                        once with status 123 and the flash file keeps the cells\n"
	"                        as the cut left them\n"
	"  --eth0 CABLE, --eth1 CABLE\n"
	"                        the port's cable (none: no carrier); CABLE is\n"
	"                        udp:LOCALPORT:REMOTEHOST:REMOTEPORT (a UDP tunnel),\n"
	"                        fd:N (an inherited datagram socket) or tap:NAME\n"
	"  --eth0-capture FILE, --eth1-capture FILE\n"
	"                        record the port's frames in a pcap file\n"
	"  --capture-origin ORIGIN\n"
	"                        where the captures' time stamps count from: board (the\n"
	"                        board's start, the default) or wall (the host's clock when\n"
	"                        the board started; with --realtime the stamps then line\n"
	"                        up with a host capture's)\n"
	"  --control fd:N        take one-line commands on inherited descriptor N (only a\n"
	"                        stream socket gets a reply line for each): \"eth0 rx-fault\n"
	"                        STATUS [length N]\", \"eth0 unplug\", \"eth0 plug\" (the\n"
	"                        controller leaves the bus and comes back), \"eth0 cable off\",\n"
	"                        \"eth0 cable on\", \"eth0 wedge-tx\", \"eth0 storm CAUSES N\"\n"
	"                        (or eth1)\n"
	"  --record FILE         record what the host gives the board (console input, frames,\n"
	"                        carrier changes, control commands) with the cycle at which\n"
	"                        each entered, and the flash contents at the start; the\n"
	"                        console input is kept in the clear\n"
	"  --replay FILE         run from a recording instead of the live console input,\n"
	"                        cables and control channel: the same options and program\n"
	"                        (checked) repeat the recorded run instruction for\n"
	"                        instruction; --eth0/--eth1/--control are then not opened\n"
	"                        and the flash file is neither read nor written\n"
	"  --gpio-input LINE=LEVEL\n"
	"                        apply level 0 or 1 to GPIO line 0-11 (default: 1, the\n"
	"                        pull-ups); may be repeated\n"
	"  --gpio-trace          report on standard error each change of a pin the GPIO\n"
	"                        banks drive, with the instruction count it happened at\n"
	"  --pci-fixture NAMES   what the PCI slots hold, a comma-separated list: none\n"
	"                        (default, the real board), card, bridge, wide, faulty,\n"
	"                        rom, badrom, pcie, pm, pm-refuse, lone, usb,\n"
	"                        usb-stuck or quirk-ids\n"
	"                        (board/pci/fixtures.h)\n"
	"  --pci-trace           report each PCI configuration cycle on standard error\n"
	"  --pci-dump FILE       write every function's configuration space to FILE when\n"
	"                        the run ends, laid out as lspci -xxx shows it\n"
	"  --test-watchdog       add the tests' watchdog (absent on the real board): a run\n"
	"                        it is not fed in ends with \"watchdog reset\" and status 122\n"
	"  --help                show this text\n"
	"On a terminal (or with --console-keys), Ctrl-A x quits and Ctrl-A Ctrl-A sends\n"
	"Ctrl-A.\n"
	"Exit status: the program's (software-reset register bits 8-15); 64 bad options,\n"
	"65 image refused, 66 unreadable file, 70 host failure, 122 watchdog reset,\n"
	"123 power cut, 124 instruction limit, 125 hang.\n";

// fmt goes to fprintf as a format with arg as its one argument, so it must hold a single %s; a
// message that is already complete is passed as arg with the format "%s". The process ends here,
// so callers need no return after the call, and the values they go on to use have passed their
// check.
[[noreturn]] void
usage_error(const char *fmt, const char *arg)
{
	std::fprintf(stderr, "vemlo-board: ");
	std::fprintf(stderr, fmt, arg);
	std::fprintf(stderr, "\nTry 'vemlo-board --help'.\n");
	std::exit(exit_status::usage);
}

// A whole decimal (or 0x hexadecimal) number in [lo, hi]; anything else is a usage error.
uint64_t
number(const char *option, const char *text, uint64_t lo, uint64_t hi)
{
	// strtoull reports overflow through errno and leaves it alone on success, so an old value has
	// to be cleared first.
	errno = 0;
	char *end = nullptr;
	// strtoull would read an empty text as 0 and wrap a leading minus round to a large positive
	// number, so both are turned away before it runs.
	if (!text || !*text || *text == '-')
		usage_error("%s needs a number", option);
	unsigned long long v = std::strtoull(text, &end, 0);
	// end stops at the first character that is not part of the number: 12x leaves it at the x,
	// which refuses the text. The bounds are inclusive, so a range of 0 to 15 takes 15 and refuses
	// 16.
	if (errno || *end || v < lo || v > hi) {
		std::fprintf(stderr, "vemlo-board: %s: bad value '%s' (%llu to %llu)\n", option,
			     text, (unsigned long long)lo, (unsigned long long)hi);
		std::fprintf(stderr, "Try 'vemlo-board --help'.\n");
		std::exit(exit_status::usage);
	}
	return v;
}

// Collects characters until a space, tab or newline ends the word. Runs of blanks, and blanks at
// either end, give no empty words: " a  b " yields a and b. Quotes have no special meaning, so a
// word cannot hold a blank.
std::vector<std::string>
split_words(const std::string &s)
{
	std::vector<std::string> words;
	std::string w;
	for (char c : s) {
		if (c == ' ' || c == '\t' || c == '\n') {
			if (!w.empty())
				words.push_back(w);
			w.clear();
		} else {
			w += c;
		}
	}
	// The last word may have no blank after it to push it.
	if (!w.empty())
		words.push_back(w);
	return words;
}

// What the command line asked for. An empty string, an empty optional or a control_fd of -1 means
// that the option was not given. The settings of the machine itself sit in config; run_board
// copies them, and a replay changes only that copy.
struct options {
	machine_config config;
	std::string image, elf, console_log;
	std::vector<std::string> args;
	bool stats = false;
	bool console_keys = false;	// --console-keys
	bool boot_flash = false;
	bool reset_reboots = false;	// --reset reboot
	unsigned warm_resets = 0;	// --warm-resets N
	bool flash_stats = false;
	std::optional<uint32_t> flash_fail_program, flash_fail_erase;	// byte offsets
	std::optional<uint64_t> flash_power_cut_after;	// finished program/erase operations
	bool gdb = false;
	uint16_t gdb_port = 0;
	std::optional<net::backend_option> eth[2];
	std::string eth_capture[2];
	bool capture_wall_origin = false;
	int control_fd = -1;
	std::string record, replay;
	std::string profile, profile_symbols, profile_from, profile_until;
	std::vector<std::pair<std::string, std::string>> profile_programs;	// guest path, ELF
	std::string exception_log;
};

// The parser explains in error what is wrong with the cable's text; this adds the option's name
// and ends the process, so a value that is returned has been parsed in full.
net::backend_option
eth_cable(const char *option_name, const char *text)
{
	net::backend_option cable;
	std::string error;
	if (!net::parse_backend_option(text, cable, error)) {
		std::fprintf(stderr, "vemlo-board: %s %s: %s\n", option_name, text, error.c_str());
		std::fprintf(stderr, "Try 'vemlo-board --help'.\n");
		std::exit(exit_status::usage);
	}
	return cable;
}

options
parse(int argc, char **argv)
{
	// The codes start at 256, above the character values, so they cannot collide with the ':' and
	// '?' that getopt_long may return. o_eth0 and o_eth1, and likewise o_eth0_capture and
	// o_eth1_capture, must stay adjacent and in this order: the distance from the first is used as
	// the port's index.
	enum { o_ram = 256, o_cpu, o_image, o_elf, o_append, o_realtime, o_realtime_scale,
	       o_gdb, o_stats,
	       o_max, o_log, o_console_keys, o_help, o_chip, o_step, o_flash, o_boot_flash, o_flash_chip,
	       o_flash_stats, o_flash_fail_program, o_flash_fail_erase, o_flash_power_cut_after,
	       o_eth0, o_eth1, o_eth0_capture, o_eth1_capture, o_capture_origin,
	       o_gpio_input, o_gpio_trace, o_test_watchdog, o_control, o_record, o_replay, o_reset,
	       o_warm_resets,
	       o_strict_icache, o_profile, o_profile_symbols, o_profile_program,
	       o_profile_from, o_profile_until, o_pci_fixture, o_pci_trace, o_pci_dump,
	       o_engine, o_exception_log, o_translate_after };
	// The entry of zeros ends the table for getopt_long. A new option needs a code above, an entry
	// here and a case in the switch below; without the case it would fall to the default and be
	// called unknown.
	static const struct option longopts[] = {
		{"ram", required_argument, nullptr, o_ram},
		{"cpu", required_argument, nullptr, o_cpu},
		{"strict-icache", no_argument, nullptr, o_strict_icache},
		{"engine", required_argument, nullptr, o_engine},
		{"translate-after", required_argument, nullptr, o_translate_after},
		{"exception-log", required_argument, nullptr, o_exception_log},
		{"image", required_argument, nullptr, o_image},
		{"elf", required_argument, nullptr, o_elf},
		{"append", required_argument, nullptr, o_append},
		{"realtime", no_argument, nullptr, o_realtime},
		{"realtime-scale", required_argument, nullptr, o_realtime_scale},
		{"gdb", required_argument, nullptr, o_gdb},
		{"stats", no_argument, nullptr, o_stats},
		{"max-instructions", required_argument, nullptr, o_max},
		{"console-log", required_argument, nullptr, o_log},
		{"console-keys", no_argument, nullptr, o_console_keys},
		{"chip-id", required_argument, nullptr, o_chip},
		{"clock-step", required_argument, nullptr, o_step},
		{"flash", required_argument, nullptr, o_flash},
		{"flash-chip", required_argument, nullptr, o_flash_chip},
		{"boot-flash", no_argument, nullptr, o_boot_flash},
		{"flash-stats", no_argument, nullptr, o_flash_stats},
		{"flash-fail-program", required_argument, nullptr, o_flash_fail_program},
		{"flash-fail-erase", required_argument, nullptr, o_flash_fail_erase},
		{"flash-power-cut-after", required_argument, nullptr, o_flash_power_cut_after},
		{"eth0", required_argument, nullptr, o_eth0},
		{"eth1", required_argument, nullptr, o_eth1},
		{"eth0-capture", required_argument, nullptr, o_eth0_capture},
		{"eth1-capture", required_argument, nullptr, o_eth1_capture},
		{"capture-origin", required_argument, nullptr, o_capture_origin},
		{"gpio-input", required_argument, nullptr, o_gpio_input},
		{"gpio-trace", no_argument, nullptr, o_gpio_trace},
		{"pci-fixture", required_argument, nullptr, o_pci_fixture},
		{"pci-trace", no_argument, nullptr, o_pci_trace},
		{"pci-dump", required_argument, nullptr, o_pci_dump},
		{"test-watchdog", no_argument, nullptr, o_test_watchdog},
		{"control", required_argument, nullptr, o_control},
		{"record", required_argument, nullptr, o_record},
		{"replay", required_argument, nullptr, o_replay},
		{"reset", required_argument, nullptr, o_reset},
		{"warm-resets", required_argument, nullptr, o_warm_resets},
		{"profile", required_argument, nullptr, o_profile},
		{"profile-symbols", required_argument, nullptr, o_profile_symbols},
		{"profile-program", required_argument, nullptr, o_profile_program},
		{"profile-from", required_argument, nullptr, o_profile_from},
		{"profile-until", required_argument, nullptr, o_profile_until},
		{"help", no_argument, nullptr, o_help},
		{nullptr, 0, nullptr, 0},
	};
	options o;
	// Keeps getopt_long from printing messages of its own; the default case below reports in this
	// program's form instead.
	opterr = 0;
	int c;
	// Each option is checked alone here. Rules between options wait until the loop is over, so the
	// order on the command line does not matter to them. A repeated option such as --elf
	// overwrites its earlier value, while --append, --gpio-input and --profile-program add to a
	// list.
	while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
		switch (c) {
		case o_ram:
			// The shift turns MiB into bytes: the upper limit of 256 becomes 0x10000000, which
			// still fits 32 bits.
			o.config.ram_bytes = uint32_t(number("--ram", optarg, 1, 256) << 20);
			break;
		case o_cpu:
			o.config.model = cpu_model_find(optarg);
			if (!o.config.model)
				usage_error("--cpu: unknown model '%s' (4kec, 4kec-r1, 24kf or 4kec-32k)",
					    optarg);
			break;
		case o_strict_icache:
			o.config.strict_icache = true;
			break;
		case o_engine:
			if (!cpu_engine_find(optarg, o.config.engine))
				usage_error("--engine: unknown engine '%s' (translator or interpreter)",
					    optarg);
			break;
		case o_translate_after:
			o.config.translate_after = unsigned(number("--translate-after", optarg, 1, 255));
			break;
		case o_exception_log:
			o.exception_log = optarg;
			break;
		case o_image:
			o.image = optarg;
			break;
		case o_elf:
			o.elf = optarg;
			break;
		case o_append:
			for (auto &w : split_words(optarg))
				o.args.push_back(w);
			break;
		case o_realtime:
			o.config.realtime = true;
			break;
		case o_realtime_scale:
			// A scale implies --realtime, so it works alone and in either order with it.
			o.config.realtime = true;
			o.config.realtime_scale = unsigned(number("--realtime-scale", optarg, 1, 1000));
			break;
		case o_gdb:
			o.gdb = true;
			o.gdb_port = uint16_t(number("--gdb", optarg, 0, 65535));
			break;
		case o_stats:
			o.stats = true;
			break;
		case o_max:
			o.config.max_instructions = number("--max-instructions", optarg, 1, UINT64_MAX);
			break;
		case o_log:
			o.console_log = optarg;
			break;
		case o_console_keys:
			o.console_keys = true;
			break;
		case o_chip:
			o.config.chip_id = uint32_t(number("--chip-id", optarg, 0, 0xffffffffu));
			break;
		case o_step:
			o.config.clock_step = unsigned(number("--clock-step", optarg, 0, 15));
			break;
		case o_flash:
			o.config.flash_file = optarg;
			break;
		case o_flash_chip:
			if (auto chip = flash_model_named(optarg))
				o.config.flash_chip = *chip;
			else
				usage_error("--flash-chip: unknown chip '%s' (amd or intel)", optarg);
			break;
		case o_flash_stats:
			o.flash_stats = true;
			break;
		case o_flash_fail_program:
			// Offsets count from 0, so the last byte of the flash, flash_size - 1, is the highest
			// one taken.
			o.flash_fail_program = uint32_t(number("--flash-fail-program", optarg, 0,
							       adm8668::flash_size - 1));
			break;
		case o_flash_fail_erase:
			o.flash_fail_erase = uint32_t(number("--flash-fail-erase", optarg, 0,
							     adm8668::flash_size - 1));
			break;
		case o_flash_power_cut_after:
			// 0 is a valid request here, cutting the very first operation, which is why the field
			// is an optional and not a number with 0 for "off".
			o.flash_power_cut_after = number("--flash-power-cut-after", optarg, 0,
							 UINT64_MAX);
			break;
		case o_eth0:
		case o_eth1:
			o.eth[c - o_eth0] = eth_cable(c == o_eth0 ? "--eth0" : "--eth1", optarg);
			break;
		case o_eth0_capture:
		case o_eth1_capture:
			// An empty name would later read as no capture at all, since an empty string stands
			// for an option that was not given.
			if (!*optarg)
				usage_error("%s needs a file name", argv[optind - 1]);
			o.eth_capture[c - o_eth0_capture] = optarg;
			break;
		case o_capture_origin:
			// strcmp gives 0 on a match, so the test holds only when the text equals neither word.
			if (std::strcmp(optarg, "wall") && std::strcmp(optarg, "board"))
				usage_error("%s", "--capture-origin is board or wall");
			o.capture_wall_origin = !std::strcmp(optarg, "wall");
			break;
		case o_boot_flash:
			o.boot_flash = true;
			break;
		case o_gpio_input: {
			const char *eq = std::strchr(optarg, '=');
			if (!eq)
				usage_error("--gpio-input needs LINE=LEVEL, not '%s'", optarg);
			// number needs a terminated string, so the part before '=' is copied out. For 3=0 the
			// line is 3 and the level false. A second '=' stays in the level's text, where number
			// refuses it.
			const std::string line(optarg, size_t(eq - optarg));
			o.config.gpio_inputs.emplace_back(
				unsigned(number("--gpio-input line", line.c_str(), 0, 11)),
				number("--gpio-input level", eq + 1, 0, 1) != 0);
			break;
		}
		case o_pci_fixture:
			// The message joins several parts while usage_error fills a single %s, so it is put
			// together first and handed over whole.
			if (!pci::fixture_devices(optarg, o.config.pci_devices))
				usage_error("%s", ("--pci-fixture: unknown fixture '" +
						   std::string(optarg) + "' (" +
						   pci::fixture_names() + ")").c_str());
			break;
		case o_pci_trace:
			o.config.pci_trace = true;
			break;
		case o_pci_dump:
			o.config.pci_dump = optarg;
			break;
		case o_test_watchdog:
			o.config.test_watchdog = true;
			break;
		case o_gpio_trace:
			o.config.gpio_trace = true;
			break;
		case o_control:
			// With the prefix checked, optarg + 3 is where the number starts: fd:7 gives
			// descriptor 7. The INT_MAX limit keeps the value within an int.
			if (std::strncmp(optarg, "fd:", 3) != 0)
				usage_error("--control needs fd:N, not '%s'", optarg);
			o.control_fd = int(number("--control", optarg + 3, 0, INT_MAX));
			break;
		case o_record:
		case o_replay:
			if (!*optarg)
				usage_error("%s needs a file name", argv[optind - 1]);
			(c == o_record ? o.record : o.replay) = optarg;
			break;
		case o_reset:
			// Once the text is known to be one of the two words, its first letter is enough to
			// tell them apart.
			if (std::strcmp(optarg, "exit") == 0 || std::strcmp(optarg, "reboot") == 0)
				o.reset_reboots = optarg[0] == 'r';
			else
				usage_error("--reset: unknown mode '%s' (exit or reboot)", optarg);
			break;
		case o_warm_resets:
			o.warm_resets = unsigned(number("--warm-resets", optarg, 1, 1000000));
			break;
		case o_profile:
		case o_profile_symbols:
		case o_profile_from:
		case o_profile_until:
			if (!*optarg)
				usage_error("%s needs a value", argv[optind - 1]);
			(c == o_profile ? o.profile : c == o_profile_symbols ? o.profile_symbols
				: c == o_profile_from ? o.profile_from : o.profile_until) = optarg;
			break;
		case o_profile_program: {
			const char *eq = std::strchr(optarg, '=');
			// The first '=' splits the text, and both sides must be non-empty. /bin/sh=a=b gives
			// the guest path /bin/sh and the file a=b, so a guest path cannot hold a '='.
			if (!eq || eq == optarg || !eq[1])
				usage_error("--profile-program needs PATH=ELF, not '%s'", optarg);
			o.profile_programs.emplace_back(std::string(optarg, size_t(eq - optarg)), eq + 1);
			break;
		}
		case o_help:
			// Help that was asked for goes to standard output with status 0, unlike a usage error.
			// It ends the process at once, so options after it are not looked at.
			std::fputs(usage_text, stdout);
			std::exit(0);
		case ':':
			usage_error("option %s needs a value", argv[optind - 1]);
		default:
			usage_error("unknown option '%s'", argv[optind - 1]);
		}
	}
	// Options take their values through optarg, so whatever is left from optind on belongs to none
	// of them.
	if (optind < argc)
		usage_error("unexpected argument '%s'", argv[optind]);
	// Each term counts as 0 or 1, and the sum must be 1: 0 means that no program was named, 2 or 3
	// that several compete.
	int programs = !o.image.empty() + !o.elf.empty() + o.boot_flash;
	if (programs != 1)
		usage_error("%s", programs ? "give one of --image, --elf and --boot-flash"
					   : "no program: give --image FILE, --elf FILE or --boot-flash");
	// An erased flash made up on the spot has nothing to boot.
	if (o.boot_flash && o.config.flash_file.empty())
		usage_error("%s", "--boot-flash needs --flash FILE");
	if (!o.record.empty() && !o.replay.empty())
		usage_error("%s", "give --record or --replay, not both");
	// A recording and a debugger session each follow one machine from its first
	// instruction.
	if (o.reset_reboots && (o.gdb || !o.record.empty() || !o.replay.empty()))
		usage_error("%s", "--reset reboot cannot go with --gdb, --record or --replay");
	if (o.warm_resets && (o.gdb || !o.record.empty() || !o.replay.empty()))
		usage_error("%s", "--warm-resets cannot go with --gdb, --record or --replay");
	// A port without a cable passes no frames to record (a replay checks its recording).
	for (int i = 0; i < 2; i++)
		if (!o.eth_capture[i].empty() && !o.eth[i] && o.replay.empty())
			usage_error("%s", i ? "--eth1-capture needs --eth1" : "--eth0-capture needs --eth0");
	// One descriptor cannot be two cables (and would be closed twice).
	if (o.eth[0] && o.eth[1] && o.eth[0]->type == net::backend_option::kind::fd &&
	    o.eth[1]->type == net::backend_option::kind::fd && o.eth[0]->fd == o.eth[1]->fd)
		usage_error("%s", "--eth0 and --eth1 name the same descriptor");
	// control_fd is -1 without --control, which is no real descriptor's number, so the comparison
	// needs no test of its own for that case.
	for (const auto &cable : o.eth)
		if (cable && cable->type == net::backend_option::kind::fd && cable->fd == o.control_fd)
			usage_error("%s", "--control and a port name the same descriptor");
	// prepare_profile does nothing without a file to write to, so these options would have no
	// effect alone. They are refused instead of being silently ignored.
	bool profile_details = !o.profile_symbols.empty() || !o.profile_programs.empty() ||
			       !o.profile_from.empty() || !o.profile_until.empty();
	if (profile_details && o.profile.empty())
		usage_error("%s", "the --profile-* options need --profile FILE");
	return o;
}

// The back-end of each port with a cable, wrapped in a capture where one is asked for: the
// live one (recorded with --record) or, with --replay, the recording's.
struct port_backends {
	// Owns the outermost layer of each port's chain; null for a port without a cable.
	std::unique_ptr<net::net_backend> port[2];
	// Points at the capture that port owns, or is null where none was asked for. It must not be
	// deleted, nor used once port is gone.
	net::pcap_capture *capture[2] = {};
};

// What the host gives a run besides its options: the recorder or the replay, if any.
struct host_inputs {
	// At most one of rec and replay is set, as parse refuses the two options together. With
	// neither, the run is live and leaves no recording.
	std::unique_ptr<recorder> rec;
	std::unique_ptr<replay_source> replay;
	// Filled from the options at first; a replay then overwrites it with what the recorded run
	// had. Later steps therefore go by this field and not by the options.
	bool cable[2] = {};	// which ports have one
	bool control = false;	// a control channel
};

// Picks what stands behind port i; to be called only for a port with a cable. The replay is tested
// first because o.eth[i] may be empty then, the cable existing in the recording alone. In a live
// run in.cable mirrors o.eth, so the dereference finds a value. A null result means that opening
// failed, with the reason in error.
std::unique_ptr<net::net_backend>
port_backend(const options &o, host_inputs &in, int i, std::string &error)
{
	if (in.replay)
		return std::make_unique<replay_backend>(*in.replay, unsigned(i));
	auto live = net::open_backend(*o.eth[i], error);
	// A failed open is passed on unwrapped, so that the caller can still see the null.
	if (!live || !in.rec)
		return live;
	return std::make_unique<recording_backend>(std::move(live), *in.rec, uint8_t(i));
}

// Builds each chain from the inside out: the live back-end, then the recorder, then the capture;
// or the replaying back-end, then the capture. The first failure ends the setup. config receives
// bare pointers, null for a port without a cable, so b must outlive every machine made from
// config.
int
open_ports(const options &o, host_inputs &in, port_backends &b, machine_config &config)
{
	std::string error;
	for (int i = 0; i < 2; i++) {
		if (!in.cable[i]) {
			// Only a replay gets here with a capture but no cable: in other runs parse has already
			// refused that pair, while a replay's cables are not known until the recording has
			// been read.
			if (!o.eth_capture[i].empty()) {
				std::fprintf(stderr, "vemlo-board: --eth%d-capture: the recorded run had no "
					     "cable on eth%d\n", i, i);
				return exit_status::usage;
			}
			continue;
		}
		b.port[i] = port_backend(o, in, i, error);
		if (!b.port[i]) {
			std::fprintf(stderr, "vemlo-board: --eth%d: %s\n", i, error.c_str());
			return exit_status::internal;
		}
		if (!o.eth_capture[i].empty()) {
			// The capture takes over the back-end and then takes its place in port, so it sits
			// around whatever was chosen, a replaying back-end included.
			auto cap = net::pcap_capture::create(std::move(b.port[i]), o.eth_capture[i], error);
			if (!cap) {
				std::fprintf(stderr, "vemlo-board: %s\n", error.c_str());
				return exit_status::no_input;
			}
			// The pointer is noted before the move, since cap is null afterwards and port only
			// knows the base type.
			b.capture[i] = cap.get();
			b.port[i] = std::move(cap);
		}
	}
	config.eth0_backend = b.port[0].get();
	config.eth1_backend = b.port[1].get();
	return 0;
}

// The settings a replay must share with its recording: everything that decides what the
// processor sees, the program's bytes by their CRC. The first line, which inputs the run
// had, is the recording's to say.
std::string
run_settings(const options &o, const host_inputs &in, const std::vector<uint8_t> &program)
{
	// Each argument is led by a blank, so a and b give "append= a b", and no arguments give a bare
	// "append=".
	std::string args;
	for (const auto &a : o.args)
		args += " " + a;
	// The list keeps the order of the command line: 3=0 and then 5=1 give " 3=0 5=1". A replay has
	// to name the lines in the same order, because the texts are compared as they stand.
	std::string gpio;
	for (const auto &[line, level] : o.config.gpio_inputs)
		gpio += strformat(" %u=%d", line, int(level));
	// With no model chosen the text names cpu_4kec, so leaving the option out still gives a
	// definite name to compare.
	const cpu_model &cpu = o.config.model ? *o.config.model : cpu_4kec;
	// prepare_inputs compares this text whole and searches its first line for " eth0", " eth1" and
	// " control". The inputs must therefore stay on the first line with their leading blanks, and
	// a change of wording here makes existing recordings fail the comparison. With --boot-flash
	// the program buffer is empty, so size is 0; the flash contents travel in the recording
	// itself. The flash line says only whether there is a file, so its name may differ.
	return strformat("inputs=%s%s%s\n", in.cable[0] ? " eth0" : "", in.cable[1] ? " eth1" : "",
			 in.control ? " control" : "") +
	       strformat("program=%s crc=%08x size=%zu\n",
			 o.boot_flash ? "flash" : o.image.empty() ? "elf" : "image",
			 crc32(program.data(), program.size()), program.size()) +
	       "append=" + args + "\n" +
	       strformat("ram=%u cpu=%s chip-id=0x%08x clock-step=%u\n", o.config.ram_bytes,
			 cpu.name, o.config.chip_id, o.config.clock_step) +
	       strformat("flash=%s chip=%s\n", o.config.flash_file.empty() ? "none" : "file",
			 o.config.flash_chip == flash_model::amd ? "amd" : "intel") +
	       strformat("flash-faults=%s %s %s\n",
			 o.flash_fail_program ? std::to_string(*o.flash_fail_program).c_str() : "-",
			 o.flash_fail_erase ? std::to_string(*o.flash_fail_erase).c_str() : "-",
			 o.flash_power_cut_after ? std::to_string(*o.flash_power_cut_after).c_str()
						 : "-") +
	       "gpio=" + gpio + "\n";
}

// Sets up --record or --replay; 0 or an exit status after a message.
int
prepare_inputs(const options &o, const std::vector<uint8_t> &program, host_inputs &in,
	       machine_config &config)
{
	std::string error;
	// A live run, recorded or not, has just the inputs that its options name.
	for (int i = 0; i < 2; i++)
		in.cable[i] = bool(o.eth[i]);
	in.control = o.control_fd >= 0;
	if (!o.record.empty()) {
		std::vector<uint8_t> flash;
		// A flash file that does not exist yet is no error and is recorded as empty contents, but
		// one that exists and cannot be read stops the run. Reading happens here, before any
		// machine exists, so the recording holds the contents from before the board's first write.
		if (!o.config.flash_file.empty() && access(o.config.flash_file.c_str(), F_OK) == 0 &&
		    !read_host_file(o.config.flash_file, flash, error)) {
			std::fprintf(stderr, "vemlo-board: %s\n", error.c_str());
			return exit_status::no_input;
		}
		in.rec = recorder::create(o.record, run_settings(o, in, program), flash, error);
		if (!in.rec) {
			std::fprintf(stderr, "vemlo-board: --record: %s\n", error.c_str());
			return exit_status::no_input;
		}
		return 0;
	}
	if (o.replay.empty())
		return 0;
	recording r;
	if (!read_recording(o.replay, r, error)) {
		std::fprintf(stderr, "vemlo-board: --replay: %s\n", error.c_str());
		return exit_status::no_input;
	}
	// The recording's first line replaces the inputs taken from the options before run_settings is
	// called. For "inputs= eth0 control" cable becomes true and false and control becomes true.
	// The text built next then starts with the same line, which leaves the other settings to
	// decide whether the runs match.
	size_t nl = r.settings.find('\n');
	std::string inputs = r.settings.substr(0, nl);
	for (int i = 0; i < 2; i++)
		in.cable[i] = inputs.find(i ? " eth1" : " eth0") != std::string::npos;
	in.control = inputs.find(" control") != std::string::npos;
	std::string ours = run_settings(o, in, program);
	if (ours != r.settings) {
		std::fprintf(stderr, "vemlo-board: --replay %s: the run differs from the recorded "
			     "one:\nrecorded:\n%sthis run:\n%s", o.replay.c_str(), r.settings.c_str(),
			     ours.c_str());
		return exit_status::usage;
	}
	// From here on the machine works on the recorded contents and has no file name to open. Only
	// the copy in config changes; o keeps the name, which run_settings has used for its flash
	// line.
	config.flash_file.clear();
	// The contents are moved out before the rest of r is given to replay_source, which keeps only
	// the entries.
	config.flash_image = std::move(r.flash);
	in.replay = std::make_unique<replay_source>(std::move(r));
	return 0;
}

// What one run keeps across its boots: the program's file, the host's inputs, the cables,
// the console, the control channel and the debugger. Each boot is a fresh machine on them.
struct run_host {
	// Stays empty with --boot-flash, where the program comes out of the flash.
	std::vector<uint8_t> file;
	// Empty means that the next boot starts cold. boot_once empties it again as soon as it has
	// been copied into a machine.
	std::vector<uint8_t> warm_ram;	// RAM as a warm reset left it, for the next boot
	machine_config config;
	// Members are destroyed in reverse order, so their order here is a rule: inputs precedes
	// ports, console_wrap and control, whose recording and replaying objects refer to it, and
	// console precedes console_wrap, which refers to the console.
	host_inputs inputs;	// these outlive every machine, whose controllers hold them
	port_backends ports;
	stdio_console console;
	std::unique_ptr<console_port> console_wrap;
	std::unique_ptr<control_port> control;
	gdb_stub gdb;
	std::unique_ptr<profile::profiler> prof;
	uint64_t earlier_us = 0;	// the virtual time of the boots before, for the captures
	// The deleter closes the file when the run_host goes; it is not called for a null pointer, so
	// a run without a log needs no special case.
	std::unique_ptr<FILE, int (*)(FILE *)> exception_log{nullptr, std::fclose};
};

// Loads the symbols and places of --profile; 0 or an exit status after a message.
int
prepare_profile(const options &o, run_host &h)
{
	if (o.profile.empty())
		return 0;
	std::string error;
	profile::symbol_table kernel;
	// Without --profile-symbols the --elf file serves. When an image or the flash is booted and no
	// symbols are named, the string is empty and the table stays empty too.
	const std::string &symbols = o.profile_symbols.empty() ? o.elf : o.profile_symbols;
	if (!symbols.empty() && !kernel.load_elf(symbols, error)) {
		std::fprintf(stderr, "vemlo-board: --profile-symbols: %s\n", error.c_str());
		return exit_status::no_input;
	}
	std::optional<uint32_t> places[2];
	const std::string *texts[2] = {&o.profile_from, &o.profile_until};
	for (int i = 0; i < 2; i++) {
		// An option that is absent leaves its place without a value. One that cannot be resolved
		// is an error, so a misspelt name is found before the boot and not after a long run.
		if (texts[i]->empty())
			continue;
		places[i] = profile::resolve_place(kernel, *texts[i]);
		if (!places[i]) {
			std::fprintf(stderr, "vemlo-board: --profile-%s %s: no such kernel symbol\n",
				     i ? "until" : "from", texts[i]->c_str());
			return exit_status::usage;
		}
	}
	// The table is moved into the profiler here, so the places had to be resolved before this
	// line.
	h.prof = std::make_unique<profile::profiler>(std::move(kernel));
	h.prof->set_window(places[0], places[1]);
	for (const auto &[path, elf] : o.profile_programs) {
		profile::symbol_table program;
		if (!program.load_elf(elf, error)) {
			std::fprintf(stderr, "vemlo-board: --profile-program: %s\n", error.c_str());
			return exit_status::no_input;
		}
		h.prof->add_program(path, std::move(program));
	}
	return 0;
}

// Writes the profile: collapsed stacks to FILE, the flat list to FILE.flat.
bool
write_profile(const options &o, const profile::profiler &prof)
{
	// Both texts are made before either file is opened. The first failure ends the loop, so
	// FILE.flat is not written when FILE could not be.
	for (const auto &[path, text] : {std::pair{o.profile, prof.collapsed()},
					 std::pair{o.profile + ".flat", prof.flat()}}) {
		FILE *f = std::fopen(path.c_str(), "w");
		// A file that cannot be opened, a short write and a failed close all count as failure. The
		// close is checked because buffered data may only be written out there, and f is tested
		// again since fclose must not be given a null.
		bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
		if (f && std::fclose(f) != 0)
			ok = false;
		if (!ok) {
			std::fprintf(stderr, "vemlo-board: --profile %s: %s\n", path.c_str(),
				     std::strerror(errno));
			return false;
		}
	}
	return true;
}

// Opens the console log, the control channel and the debugger, and sets the captures'
// origin; 0 or an exit status.
int
attach_host(const options &o, run_host &h)
{
	std::string error;
	if (!o.console_log.empty() && !h.console.open_log(o.console_log, error)) {
		std::fprintf(stderr, "vemlo-board: %s\n", error.c_str());
		return exit_status::no_input;
	}
	// The wrapper refers to h.console and does not own it. A plain run leaves console_wrap null,
	// and boot_once then attaches the console directly.
	if (h.inputs.rec)
		h.console_wrap = std::make_unique<recording_console>(h.console, *h.inputs.rec);
	else if (h.inputs.replay)
		h.console_wrap = std::make_unique<replay_console>(h.console, *h.inputs.replay);
	// A replay goes by the recording alone: it offers a channel when the recorded run had one,
	// whatever --control says. In the cases not covered here h.control stays null.
	if (h.inputs.replay && h.inputs.control) {
		h.control = std::make_unique<replay_control>(*h.inputs.replay);
	} else if (!h.inputs.replay && o.control_fd >= 0) {
		// F_GETFD only queries the descriptor, so a number that was not inherited is found here
		// without taking any data from it.
		if (fcntl(o.control_fd, F_GETFD) < 0) {
			std::fprintf(stderr, "vemlo-board: --control fd:%d: not an open descriptor\n",
				     o.control_fd);
			return exit_status::usage;
		}
		auto channel = std::make_unique<fd_control>(o.control_fd);
		// Asked while channel still holds the object; the move below leaves it null. A channel
		// that cannot reply is still used, so this is a notice and not an error.
		if (!channel->answers())
			std::fprintf(stderr, "vemlo-board: --control fd:%d is not a stream socket: its "
				     "commands are taken, their replies are not sent\n", o.control_fd);
		h.control = std::move(channel);
		// The recording wrapper takes over the live channel, so h.control remains the single owner
		// of the chain.
		if (h.inputs.rec)
			h.control = std::make_unique<recording_control>(std::move(h.control),
									*h.inputs.rec);
	}
	if (o.capture_wall_origin) {
		timespec wall{};
		// One reading serves both captures, so they share an origin. Seconds and nanoseconds
		// become microseconds: 12 s and 345678900 ns give 12000000 + 345678 = 12345678.
		clock_gettime(CLOCK_REALTIME, &wall);
		for (auto *cap : h.ports.capture)
			if (cap)
				cap->set_origin(uint64_t(wall.tv_sec) * 1000000 +
						uint64_t(wall.tv_nsec) / 1000);
	}
	if (!o.gdb)
		return 0;
	// The debugger comes last in this function because accepting a client means waiting for one. A
	// bad log file or descriptor is reported before anybody is asked to connect.
	if (!h.gdb.listen_on(o.gdb_port, error)) {
		std::fprintf(stderr, "vemlo-board: %s\n", error.c_str());
		return exit_status::internal;
	}
	// The port is asked of the stub, since the option's value may be 0 for any free one. The line
	// has to be out before the wait below, or nobody would know where to connect.
	std::fprintf(stderr, "vemlo-board: waiting for gdb on 127.0.0.1:%u\n", h.gdb.port());
	if (!h.gdb.accept_client(error)) {
		std::fprintf(stderr, "vemlo-board: %s\n", error.c_str());
		return exit_status::internal;
	}
	return 0;
}

// One boot: a fresh machine loads the program and runs until the run ends. After a warm
// reset the machine starts on the RAM the last one left (the loader then writes only the
// kernel and its hand-off area); keep_ram saves this boot's RAM when it ends in a reset.
run_result
boot_once(const options &o, run_host &h, bool keep_ram)
{
	// The machine lives for this call only, so whatever the next boot needs from it must be copied
	// to h before the return.
	machine m(h.config);
	// The old RAM goes in before the loader runs, so that the loader's writes land on top of it.
	// Emptying the buffer keeps a later cold boot from starting on old contents.
	if (!h.warm_ram.empty()) {
		m.memory.write_block(0, h.warm_ram.data(), uint32_t(h.warm_ram.size()));
		h.warm_ram.clear();
	}
	// Refers to this machine, so it may be called only during this boot. Runs that record or
	// replay have just the one, as parse refuses restarts for them.
	auto cycles = [&m] { return m.time.now(); };
	if (h.inputs.rec)
		h.inputs.rec->set_time_source(cycles);
	if (h.inputs.replay)
		h.inputs.replay->set_time_source(cycles);
	// Every boot has a new machine, so the flash faults are set each time, before the program is
	// loaded.
	if (o.flash_fail_program)
		m.flash->fail_program_at(*o.flash_fail_program);
	if (o.flash_fail_erase)
		m.flash->fail_erase_at(*o.flash_fail_erase);
	if (o.flash_power_cut_after)
		m.flash->power_cut_after(*o.flash_power_cut_after);
	// Adds the time of the boots before to this machine's own: with 3000000 us behind it, a frame
	// 250000 us into this boot is stamped 3250000. The stamps of a capture thus do not fall back
	// at a restart.
	const uint64_t earlier = h.earlier_us;
	auto now_us = [&m, earlier] {
		return earlier + net::pcap_capture::cycles_to_us(m.time.now(), m.cpu_hz());
	};
	for (auto *cap : h.ports.capture)
		if (cap)
			cap->set_time_source(now_us);
	std::string error;
	// Serves the error message only; the loading below works on the flash or on the bytes in
	// h.file.
	const std::string &path = o.boot_flash ? o.config.flash_file
					       : o.image.empty() ? o.elf : o.image;
	bool loaded = o.boot_flash ? m.boot_flash(o.args, error)
		      : o.image.empty() ? m.boot_elf(h.file, o.args, error)
		      : m.boot_legacy_image(h.file, o.args, error);
	// The end is given as killed and not as reset, so the loop in run_board does not try the same
	// program again.
	if (!loaded) {
		std::fprintf(stderr, "vemlo-board: %s: %s\n", path.c_str(), error.c_str());
		return {run_end::killed, exit_status::bad_image, {}};
	}
	// The wrapper, where there is one, must be what the machine sees; attaching the console itself
	// would bypass the recorder or bring live input into a replay.
	m.attach_console(h.console_wrap ? h.console_wrap.get() : &h.console);
	m.attach_control(h.control.get());
	if (o.gdb)
		m.attach_debugger(&h.gdb);
	if (h.prof) {
		// The profiler belongs to the run and the core to this boot, so the two are joined again
		// for each machine.
		h.prof->attach(m.core);
		m.core.set_observer(h.prof.get());
	}
	m.core.set_exception_log(h.exception_log.get());

	run_result r = m.run();
	// Only a reset can lead to another boot, so RAM is kept for no other end. For a 16 MiB board
	// the buffer takes the same 16 MiB on the host.
	if (keep_ram && r.end == run_end::reset) {
		h.warm_ram.resize(m.memory.ram_size());
		m.memory.read_block(0, h.warm_ram.data(), m.memory.ram_size());
	}
	// The captures outlive this machine: they keep its last time.
	h.earlier_us = now_us();
	// now_us refers to m, so it is replaced before m goes. The new source carries its value with
	// it: anything stamped between two boots gets the time at which this one ended.
	for (auto *cap : h.ports.capture)
		if (cap)
			cap->set_time_source([t = h.earlier_us] { return t; });
	if (!r.message.empty())
		std::fprintf(stderr, "vemlo-board: %s\n", r.message.c_str());
	// The counts belong to this machine, so they are printed here, once per boot, and not added up
	// over the run.
	if (o.stats)
		m.print_stats(stderr);
	if (o.flash_stats)
		std::fprintf(stderr, "flash: %llu erases, %llu programs\n",
			     (unsigned long long)m.flash->erases_started(),
			     (unsigned long long)m.flash->programs_started());
	return r;
}

int
run_board(const options &o)
{
	auto h = std::make_unique<run_host>();
	std::string error;
	if (!o.boot_flash && !read_host_file(o.image.empty() ? o.elf : o.image, h->file, error)) {
		std::fprintf(stderr, "vemlo-board: %s\n", error.c_str());
		return exit_status::no_input;
	}
	h->config = o.config;
	h->config.pace_idle = isatty(STDIN_FILENO);	// an idle interactive board sleeps
	// These steps complete h->config, from which every boot builds its machine, so they must be
	// done before the first one. A status other than 0 comes with its message already printed and
	// is simply returned.
	if (int status = prepare_inputs(o, h->file, h->inputs, h->config))
		return status;
	if (int status = open_ports(o, h->inputs, h->ports, h->config))
		return status;
	if (int status = attach_host(o, *h))
		return status;
	if (int status = prepare_profile(o, *h))
		return status;
	if (!o.exception_log.empty()) {
		// Opened once for the whole run with mode w: an older file is emptied, and the lines of
		// all boots go into the same one.
		h->exception_log.reset(std::fopen(o.exception_log.c_str(), "w"));
		if (!h->exception_log) {
			std::fprintf(stderr, "vemlo-board: --exception-log %s: cannot write it\n",
				     o.exception_log.c_str());
			return exit_status::no_input;
		}
	}

	// Started after the steps that may still end the run, so their early returns have no console
	// to stop. From here the code runs on to the stop below unless an exception is thrown.
	h->console.start(o.console_keys);
	unsigned warm_left = o.warm_resets;
	// keep_ram is true only while a further reset would be warm. With --warm-resets 2, boots one
	// and two keep their RAM; the second reset uses up the count, so boot three does not, and the
	// next reset ends the run, or restarts it cold under --reset reboot.
	run_result r = boot_once(o, *h, warm_left > 0);
	// Warm restarts are used up first; after them --reset reboot goes on without a limit. An end
	// other than a reset leaves the loop in either case, a failed load included.
	while (r.end == run_end::reset && (warm_left || o.reset_reboots)) {
		bool warm = warm_left > 0;
		if (warm)
			warm_left--;
		// The console's output goes out first, so that the message on standard error follows what
		// the program printed before its reset.
		h->console.flush();
		std::fprintf(stderr, "\r\nvemlo-board: software reset: booting again%s\r\n",
			     warm ? " (warm)" : "");
		r = boot_once(o, *h, warm_left > 0);
	}
	h->console.stop();
	// A failed write does not stop the board. The captures and the recorder remember it, and it is
	// told here, after the last boot, without changing the exit status.
	for (int i = 0; i < 2; i++)
		if (h->ports.capture[i] && h->ports.capture[i]->failed())
			std::fprintf(stderr, "vemlo-board: %s: write failed, capture incomplete\n",
				     o.eth_capture[i].c_str());
	if (h->inputs.rec && h->inputs.rec->failed())
		std::fprintf(stderr, "vemlo-board: %s: write failed, recording incomplete\n",
			     o.record.c_str());
	// The answer is used for its printed text only: a replay that left the recording still exits
	// with the program's status.
	if (h->inputs.replay)
		h->inputs.replay->report(stderr);
	// A profile that cannot be written does replace the program's status, so a script that waits
	// for the files sees the failure.
	if (h->prof && !write_profile(o, *h->prof))
		return exit_status::internal;
	return r.status;
}

} // namespace

int
main(int argc, char **argv)
{
	// Stands outside the try block: on a bad option parse prints its message and ends the process
	// itself, so run_board only gets options that passed the checks.
	options o = parse(argc, argv);
	// bad_alloc derives from std::exception, so its handler has to come first to be reached. After
	// either message control goes on to the return below, which gives the status for a host
	// failure. The run_host has been destroyed by then, its files and ports with it.
	try {
		return run_board(o);
	} catch (const std::bad_alloc &) {
		std::fprintf(stderr, "vemlo-board: out of host memory\n");
	} catch (const std::exception &e) {
		std::fprintf(stderr, "vemlo-board: %s\n", e.what());
	}
	return exit_status::internal;
}
