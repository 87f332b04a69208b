// ethtool requests as a program sees them: on every device the feature names of string
// set 4, the permanent address that needs room for six bytes (error 525 when the record
// has less), unknown commands and missing driver operations refused; an ordinary user may
// read but not change. When the in-kernel suite's test device "ethtst0" is there, its
// driver answers, its link settings show in sysfs and a second identification is busy; on
// the board's ports (eth0, eth1) the tulip driver names itself and guards its PHY reads. One line per case and the closing count; the exit
// status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/ethtool.h>
#include <uapi/net/if.h>
#include <uapi/signal.h>
#include <uapi/net/socket.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

#include "interface_requests.h"

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *SYS = "/sys-ethtool";

long sk = -1;

long
value_request(const char *name, u32 cmd, u32 *value)
{
	ethtool_value record = {cmd, *value};
	const long err = ethtool_request(sk, name, &record);
	*value = record.data;
	return err;
}

// A case name: the device's name, '_' and what the case checks.
const char *
named(const char *dev, const char *what)
{
	static char name[96];
	text_append(text_append(text_append(name, dev), "_"), what);
	return name;
}

// The cases every device answers alike, whatever its driver.
void
common_cases(const char *dev)
{
	static struct {
		ethtool_gstrings header;
		char names[44][ETH_GSTRING_LEN];
		u8 after;
	} strings;
	strings.header = {ETHTOOL_GSTRINGS, ETH_SS_FEATURES, 0};
	strings.after = 0x5A;
	check_eq(named(dev, "string_set_4_answers"), ethtool_request(sk, dev, &strings), 0);
	check_eq(named(dev, "string_set_4_has_44_names"), strings.header.len, 44);
	check(named(dev, "string_set_4_names_bit_0_and_43"),
	      text_equal(strings.names[0], "tx-scatter-gather") &&
		      text_equal(strings.names[43], "busy-poll"));
	check(named(dev, "string_set_4_leaves_bit_2_empty"), strings.names[2][0] == '\0');
	check(named(dev, "string_set_4_writes_no_more"), strings.after == 0x5A);

	// The permanent address needs room for all six bytes.
	struct {
		ethtool_perm_addr header;
		u8 data[32];
	} addr = {{ETHTOOL_GPERMADDR, 5}, {}};
	check_eq(named(dev, "permanent_address_in_5_bytes_is_error_525"),
		 ethtool_request(sk, dev, &addr), -ETOOSMALL);
	addr.header.size = 32;
	check_eq(named(dev, "permanent_address_fits_32_bytes"), ethtool_request(sk, dev, &addr),
		 0);
	check_eq(named(dev, "permanent_address_is_6_bytes"), addr.header.size, 6);

	u32 value = 0;
	check_eq(named(dev, "unknown_command_0x4a_is_eopnotsupp"), value_request(dev, 0x4A, &value),
		 -EOPNOTSUPP);
	ethtool_wolinfo wol = {ETHTOOL_SWOL, 0, 0x20, {}};
	check_eq(named(dev, "set_wol_of_magic_packets_is_eopnotsupp"),
		 ethtool_request(sk, dev, &wol), -EOPNOTSUPP);
}

void
refused_requests()
{
	ethtool_drvinfo info = {};
	info.cmd = ETHTOOL_GDRVINFO;
	check_eq("lo_drvinfo_without_driver_is_eopnotsupp", ethtool_request(sk, "lo", &info),
		 -EOPNOTSUPP);
	check_eq("missing_device_is_enodev", ethtool_request(sk, "nosuch0", &info), -ENODEV);
	check_eq("unreadable_record_is_efault",
		 ethtool_request(sk, "lo", reinterpret_cast<void *>(16)), -EFAULT);

	// lo's link is up exactly when it runs.
	ifreq ifr;
	(void)interface_query(sk, "lo", SIOCGIFFLAGS, &ifr);
	u32 value = 7;
	check_eq("lo_link_answers", value_request("lo", ETHTOOL_GLINK, &value), 0);
	check_eq("lo_link_follows_running", value, (ifr.ifr_flags & IFF_RUNNING) != 0);

	struct {
		ethtool_gfeatures header;
		ethtool_get_features_block blocks[2];
	} words = {{ETHTOOL_GFEATURES, 2}, {}};
	check_eq("lo_features_answer", ethtool_request(sk, "lo", &words), 0);
	check("lo_features_keep_vlan_challenged_fixed",
	      (words.blocks[0].active & 0x400) && words.blocks[0].never_changed == 0x3400 &&
		      !(words.blocks[0].available & 0x400));
}

const char *dev_under_test;
const char *tulip_ports[2];	// the board's ports that exist

int
ordinary_user_cases()
{
	ethtool_cmd settings = {};
	settings.cmd = ETHTOOL_SSET;
	check_eq("ordinary_user_set_settings_0x02_is_eperm", ethtool_request(sk, "lo", &settings),
		 -EPERM);
	settings.cmd = ETHTOOL_GSET;
	check_eq("ordinary_user_get_settings_0x01_reaches_lo", ethtool_request(sk, "lo", &settings),
		 -EOPNOTSUPP);
	u32 value = 0;
	check_eq("ordinary_user_unknown_command_is_eperm", value_request("lo", 0x4A, &value),
		 -EPERM);
	for (const char *dev : tulip_ports) {
		if (!dev)
			continue;
		settings = {};
		settings.cmd = ETHTOOL_SSET;
		check_eq(named(dev, "ordinary_user_set_settings_is_eperm"),
			 ethtool_request(sk, dev, &settings), -EPERM);
		settings.cmd = ETHTOOL_GSET;
		check_eq(named(dev, "ordinary_user_gets_the_negotiated_settings"),
			 ethtool_request(sk, dev, &settings), 0);
		ethtool_drvinfo info = {};
		info.cmd = ETHTOOL_GDRVINFO;
		check_eq(named(dev, "ordinary_user_reads_drvinfo"), ethtool_request(sk, dev, &info),
			 0);
	}
	if (dev_under_test) {
		settings = {};
		settings.cmd = ETHTOOL_GSET;
		check_eq("ethtst0_ordinary_user_gets_settings",
			 ethtool_request(sk, dev_under_test, &settings), 0);
		check_eq("ethtst0_ordinary_user_sees_100_mbps",
			 settings.speed | settings.speed_hi << 16, 100);
		settings.cmd = ETHTOOL_SSET;
		check_eq("ethtst0_ordinary_user_set_settings_is_eperm",
			 ethtool_request(sk, dev_under_test, &settings), -EPERM);
	}
	return check_summary();
}

const char *
sys_file(const char *dev, const char *file)
{
	static char path[96];
	text_append(text_append(text_append(text_append(text_append(path, SYS), "/class/net/"), dev),
				"/"),
		    file);
	return path;
}

// A child blinks for ever; a second identification meanwhile is busy, and the killed
// child's request leaves none running.
void
identification_is_one_at_a_time(const char *dev)
{
	const long child = fork_child();
	if (child == 0) {
		ethtool_value id = {ETHTOOL_PHYS_ID, 0};
		(void)ethtool_request(sk, dev, &id);
		sys_exit_group(0);
	}
	sleep_ms(50);
	ethtool_value id = {ETHTOOL_PHYS_ID, 1};
	check_eq("ethtst0_second_identification_is_busy", ethtool_request(sk, dev, &id), -EBUSY);
	(void)sys_kill(child, SIGKILL);
	check_eq("ethtst0_killed_identification_ends", wait_status(child), -1);
	check_eq("ethtst0_identification_runs_again", ethtool_request(sk, dev, &id), 0);
}

void
test_device_cases(const char *dev)
{
	ethtool_drvinfo info = {};
	info.cmd = ETHTOOL_GDRVINFO;
	check_eq("ethtst0_drvinfo_answers", ethtool_request(sk, dev, &info), 0);
	check("ethtst0_drvinfo_names_the_driver", text_equal(info.driver, "ethtst"));
	check_eq("ethtst0_drvinfo_counts_statistics", info.n_stats, 3);
	if (sys_mkdir(SYS, 0755) == 0 && sys_mount("sysfs", SYS, "sysfs", 0, 0) == 0) {
		check_file_text("ethtst0_speed_file_shows_100", sys_file(dev, "speed"), "100\n");
		check_file_text("ethtst0_duplex_file_shows_full", sys_file(dev, "duplex"), "full\n");
		(void)sys_umount2(SYS, 0);
	} else {
		check("ethtst0_sysfs_mounts", false);
	}
	identification_is_one_at_a_time(dev);
}

// eth0 and eth1 are the board's tulip ports: their driver names itself, offers no wake-up
// options, and reaches its PHY only by address (register 32 does not exist).
void
tulip_cases(const char *dev)
{
	ethtool_drvinfo info = {};
	info.cmd = ETHTOOL_GDRVINFO;
	check_eq(named(dev, "drvinfo_answers"), ethtool_request(sk, dev, &info), 0);
	check(named(dev, "drvinfo_is_tulip_1_1_15_napi_on_platform"),
	      text_equal(info.driver, "tulip") && text_equal(info.version, "1.1.15-NAPI") &&
		      text_equal(info.bus_info, "platform"));
	struct {
		ethtool_perm_addr header;
		u8 data[32];
	} addr = {{ETHTOOL_GPERMADDR, 32}, {}};
	ifreq ifr;
	check(named(dev, "permanent_address_is_the_hardware_address"),
	      ethtool_request(sk, dev, &addr) == 0 &&
		      interface_query(sk, dev, SIOCGIFHWADDR, &ifr) == 0 &&
		      bytes_equal(addr.data, ifr.ifr_addr.sa_data, 6));
	check_eq(named(dev, "mii_phy_address_is_enodev"), mii_phy(sk, dev), -ENODEV);
	check_eq(named(dev, "mii_register_32_reads_all_ones"), mii_read(sk, dev, 0, 32), 0xFFFF);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	sk = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	if (sk < 0) {
		check_eq("socket", sk, 0);
		return check_summary();
	}
	check_eq("permanent_address_error_is_525", ETOOSMALL, 525);
	static const struct {
		const char *name;
		bool tulip;
	} devices[] = {{"lo", false}, {"eth0", true}, {"eth1", true}, {"ethtst0", false}};
	for (const auto &d : devices)
		if (interface_exists(sk, d.name))
			common_cases(d.name);
	refused_requests();
	if (interface_exists(sk, "ethtst0")) {
		dev_under_test = "ethtst0";
		test_device_cases(dev_under_test);
	}
	unsigned ports = 0;
	for (const auto &d : devices) {
		if (d.tulip && interface_exists(sk, d.name)) {
			tulip_ports[ports++] = d.name;
			tulip_cases(d.name);
		}
	}
	check_eq("ordinary_user_cases_pass", as_ordinary_user(ordinary_user_cases), 0);
	sys_close(sk);
	return check_summary();
}
