// The "pools" file of a device with DMA pools, as a program reads it on a sysfs mount of its
// own: the test images' platform device "ktest-dma" shows its two pools newest first, with
// the blocks in use, the blocks its pages hold, the block size and the page count; a device
// without pools has no such file. One line per case and the closing count; the exit status
// is the number of failed cases.
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *SYS = "/sys-dma_pools";

const char *
device_file(const char *device, const char *name)
{
	static char out[160];
	text_append(text_append(text_append(text_append(text_append(out, SYS),
							"/bus/platform/devices/"),
					    device),
			       "/"),
		    name);
	return out;
}

} // namespace

int
main()
{
	if (sys_mkdir(SYS, 0755) != 0 || sys_mount("sysfs", SYS, "sysfs", 0, 0) != 0) {
		check("sysfs_mount", false, "cannot mount sysfs");
		return check_summary();
	}
	user_stat64 st = {};
	check("pools_is_read_only",
	      sys_stat64(device_file("ktest-dma", "pools"), &st) == 0 &&
		      st.mode == (S_IFREG | 0444));
	// 60-byte blocks aligned to 16 are 64 bytes, 64 to a page; one 3000-byte block fits one.
	check_file_text("pools_lists_each_pool_newest_first", device_file("ktest-dma", "pools"),
			"poolinfo - 0.1\n"
			"ktest-cmd           0    0 3000  0\n"
			"ktest-desc          3   64   64  1\n");
	check("a_device_without_pools_has_no_pools_file",
	      path_exists(device_file("alarmtimer", "modalias")) &&
		      !path_exists(device_file("alarmtimer", "pools")));
	(void)sys_umount2(SYS, 0);
	return check_summary();
}
