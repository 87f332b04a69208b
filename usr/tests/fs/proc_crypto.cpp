// /proc/crypto as a program reads it, on a proc mount of its own: a regular file readable by
// everyone, one block per algorithm (the most recently registered first) of "key: value"
// lines whose key is padded to 13 columns, the fixed keys in their order, the built-in
// algorithms tested and owned by the kernel, and the same text when read a few bytes at a
// time. One line per case and the closing count; the exit status is the number of failed
// cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *MOUNT = "/proc-crypto";
constexpr const char *FILE = "/proc-crypto/crypto";

char whole[4096];
char pieces[4096];

// The value of key in the block starting at block ("<key padded to 13>: <value>\n"),
// copied into out; whether the key is there.
bool
block_value(const char *block, const char *key, char *out, size_t size)
{
	for (const char *line = block; *line && *line != '\n';) {
		const char *end = line;
		while (*end && *end != '\n')
			end++;
		if (starts_with(line, key) && end - line > 15 && line[13] == ':') {
			const char *v = line + 15;
			size_t n = 0;
			for (; v + n < end && n + 1 < size; n++)
				out[n] = v[n];
			out[n] = '\0';
			return true;
		}
		line = *end ? end + 1 : end;
	}
	return false;
}

// The start of the block after the one at block, or null after the last.
const char *
next_block(const char *block)
{
	const char *gap = text_find(block, "\n\n");
	return gap && gap[2] ? gap + 2 : nullptr;
}

// Every line of every block is "<key>: <value>" with the key padded to column 13, the
// blocks begin with the six fixed keys and a type, and each ends with an empty line.
bool
lines_well_formed(const char *text)
{
	static const char *const fixed[] = {"name ", "driver ", "module ", "priority ",
					    "refcnt ", "selftest ", "type "};
	for (const char *block = text; block; block = next_block(block)) {
		const char *line = block;
		for (unsigned i = 0; *line != '\n'; i++) {
			if (i < sizeof fixed / sizeof fixed[0] && !starts_with(line, fixed[i]))
				return false;
			const char *end = line;
			while (*end && *end != '\n')
				end++;
			if (!*end || end - line < 16 || line[13] != ':' || line[14] != ' ')
				return false;
			line = end + 1;
		}
	}
	const size_t n = text_length(text);
	return n >= 2 && text[n - 1] == '\n' && text[n - 2] == '\n';
}

void
builtin_algorithms_in_registration_order()
{
	static const struct {
		const char *name, *driver, *type;
	} builtin[] = {
		{"stdrng", "krng", "rng"},
		{"ecb(arc4)", "ecb(arc4)-generic", "blkcipher"},
		{"arc4", "arc4-generic", "cipher"},
		{"aes", "aes-generic", "cipher"},
	};
	// The built-ins are registered first, so they are the last blocks.
	const char *blocks[32];
	unsigned count = 0;
	for (const char *b = whole; b && count < 32; b = next_block(b))
		blocks[count++] = b;
	bool ok = count >= 4;
	for (unsigned i = 0; ok && i < 4; i++) {
		const char *block = blocks[count - 4 + i];
		char value[64];
		ok = block_value(block, "name", value, sizeof value) &&
		     text_equal(value, builtin[i].name) &&
		     block_value(block, "driver", value, sizeof value) &&
		     text_equal(value, builtin[i].driver) &&
		     block_value(block, "module", value, sizeof value) && text_equal(value, "kernel") &&
		     block_value(block, "selftest", value, sizeof value) &&
		     text_equal(value, "passed") && block_value(block, "type", value, sizeof value) &&
		     text_equal(value, builtin[i].type);
		if (!ok)
			print("block %u of the built-ins:\n%s", i, block);
	}
	check("builtin_algorithms_newest_first_tested_and_built_in", ok);
	if (count < 4)
		return;

	char value[16];
	check("aes_shows_its_key_sizes",
	      block_value(blocks[count - 1], "blocksize", value, sizeof value) &&
		      text_equal(value, "16") &&
		      block_value(blocks[count - 1], "max keysize", value, sizeof value) &&
		      text_equal(value, "32"));
	check("ecb_arc4_shows_its_iv_generator",
	      block_value(blocks[count - 3], "geniv", value, sizeof value) &&
		      text_equal(value, "<default>"));
}

// A reader with a tiny buffer must get the same bytes as one with a large buffer.
void
read_in_pieces()
{
	const long fd = sys_open(FILE, O_RDONLY, 0);
	long total = 0;
	for (long got = 1; fd >= 0 && got > 0 && total + 7 < long(sizeof pieces);) {
		got = sys_read(fd, pieces + total, 7);
		if (got > 0)
			total += got;
	}
	pieces[total] = '\0';
	sys_close(fd);
	check("seven_bytes_at_a_time_give_the_same_text", text_equal(pieces, whole));
}

} // namespace

int
main()
{
	if (sys_mkdir(MOUNT, 0755) != 0 || sys_mount("proc", MOUNT, "proc", 0, 0) != 0) {
		check("proc_mount", false, "cannot mount proc");
		return check_summary();
	}
	user_stat64 st = {};
	check("crypto_is_a_regular_file_readable_by_all",
	      sys_stat64(FILE, &st) == 0 && st.mode == (S_IFREG | 0444));
	const long got = read_file(FILE, whole, sizeof whole);
	check("crypto_reads", got > 0);
	check("every_line_is_a_padded_key_and_its_value", lines_well_formed(whole));
	if (!lines_well_formed(whole))
		print("%s", whole);
	builtin_algorithms_in_registration_order();
	read_in_pieces();
	(void)sys_umount2(MOUNT, 0);
	return check_summary();
}
