// The board's flash partitions as a program sees them: /proc/mtd, line by line, and the
// class "mtd" in sysfs agreeing with it (names, sizes, erase sizes, the kind, the flags and
// the two character-device numbers of each device). On an erased flash the kernel keeps its
// static table of three partitions; with a squashfs image it adds "rootfs_data" and moves
// "rootfs" to the image, which this program checks by shape.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

const char proc_dir[] = "/proc-mtd_devices";
const char sys_dir[] = "/sys-mtd_devices";

const char static_table[] =
	"dev:    size   erasesize  name\n"
	"mtd0: 007c0000 00010000 \"vemlo\"\n"
	"mtd1: 00140000 00010000 \"rootfs\"\n"
	"mtd2: 00020000 00010000 \"uboot_env\"\n";

struct mtd_line {
	unsigned long size;
	unsigned long erasesize;
	char name[32];
};

int
hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

// Eight lower-case hex digits at s.
bool
hex8(const char *s, unsigned long *value)
{
	*value = 0;
	for (int i = 0; i < 8; i++) {
		const int d = hex_digit(s[i]);
		if (d < 0)
			return false;
		*value = *value << 4 | unsigned(d);
	}
	return true;
}

// "mtd<index>: <size> <erasesize> \"<name>\"" with the index given; the end of the line.
const char *
parse_line(const char *s, int index, mtd_line *out)
{
	char prefix[16];
	text_append(text_append_number(text_append(prefix, "mtd"), index), ": ");
	if (!starts_with(s, prefix))
		return nullptr;
	s += text_length(prefix);
	if (!hex8(s, &out->size) || s[8] != ' ' || !hex8(s + 9, &out->erasesize) ||
	    s[17] != ' ' || s[18] != '"')
		return nullptr;
	s += 19;
	size_t n = 0;
	while (*s && *s != '"' && n + 1 < sizeof out->name)
		out->name[n++] = *s++;
	out->name[n] = '\0';
	return s[0] == '"' && s[1] == '\n' ? s + 2 : nullptr;
}

const char *
sys_path(int index, bool ro, const char *attr)
{
	static char path[96];
	char *at = text_append_number(text_append(text_append(path, sys_dir), "/class/mtd/mtd"),
				      index);
	at = text_append(at, ro ? "ro/" : "/");
	text_append(at, attr);
	return path;
}

void
check_sysfs(int index, const mtd_line &line)
{
	char want[48];
	text_append(text_append(want, line.name), "\n");
	check_file_text("sysfs_name", sys_path(index, false, "name"), want);
	text_append(text_append_number(want, long(line.size)), "\n");
	check_file_text("sysfs_size", sys_path(index, false, "size"), want);
	text_append(text_append_number(want, long(line.erasesize)), "\n");
	check_file_text("sysfs_erasesize", sys_path(index, false, "erasesize"), want);
	check_file_text("sysfs_type_is_nor", sys_path(index, false, "type"), "nor\n");
	text_append(text_append_number(text_append(want, "90:"), 2 * index), "\n");
	check_file_text("sysfs_dev", sys_path(index, false, "dev"), want);
	text_append(text_append_number(text_append(want, "90:"), 2 * index + 1), "\n");
	check_file_text("sysfs_ro_dev", sys_path(index, true, "dev"), want);
	check("sysfs_ro_has_no_attributes", !path_exists(sys_path(index, true, "size")));
}

// Three rows of the static table, or four once the squashfs image was found.
void
check_layout(const mtd_line *lines, int count)
{
	check("three_or_four_devices", count == 3 || count == 4);
	if (count != 3 && count != 4)
		return;
	const bool split = count == 4;
	const mtd_line &kernel = lines[0], &rootfs = lines[1], &env = lines[count - 1];
	check("names_in_order", text_equal(kernel.name, "vemlo") &&
				       text_equal(rootfs.name, "rootfs") &&
				       (!split || text_equal(lines[2].name, "rootfs_data")) &&
				       text_equal(env.name, "uboot_env"));
	check_eq("vemlo_runs_to_the_end", long(kernel.size), 0x7c0000);
	check_eq("uboot_env_size", long(env.size), 0x20000);
	if (split) {
		check("rootfs_inside_vemlo", rootfs.size <= kernel.size - 0x10000);
		check("rootfs_data_behind_the_image", lines[2].size < rootfs.size &&
							  lines[2].size % 0x10000 == 0);
	}
	for (int i = 0; i < count; i++)
		check_eq("erase_blocks_of_64k", long(lines[i].erasesize), 0x10000);
}

} // namespace

int
main()
{
	const bool proc = mount_at(proc_dir, "proc");
	const bool sys = mount_at(sys_dir, "sysfs");
	check("proc_and_sysfs_mounted", proc && sys);
	char path[64];
	text_append(text_append(path, proc_dir), "/mtd");
	user_stat64 st = {};
	check("proc_mtd_is_read_only", proc && sys_stat64(path, &st) == 0 && (st.mode & 0777) == 0444);
	static char text[1024];
	const long n = proc ? read_file(path, text, sizeof text) : -1;
	check("proc_mtd_reads", n > 0);
	const char *at = text;
	check("header_line", starts_with(text, "dev:    size   erasesize  name\n"));
	at += text_length("dev:    size   erasesize  name\n");
	mtd_line lines[8] = {};
	int count = 0;
	while (n > 0 && *at && count < 8) {
		at = parse_line(at, count, &lines[count]);
		if (!at)
			break;
		count++;
	}
	check("every_line_in_the_format", at && !*at, text);
	check_layout(lines, count);
	if (count == 3)
		check("static_table_of_an_erased_flash", text_equal(text, static_table), text);
	for (int i = 0; sys && i < count; i++)
		check_sysfs(i, lines[i]);
	if (sys)
		sys_umount2(sys_dir, 0);
	if (proc)
		sys_umount2(proc_dir, 0);
	return check_summary();
}
