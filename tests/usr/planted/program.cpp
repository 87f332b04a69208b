// A test program that copies numbers of the user interface in every way the check must find,
// each marked as planted with its name, beside what it must let through.
#include <uapi/fs/fcntl.h>
#define S_IFCHR_MODE 0x2000			/* planted: S_IFCHR_MODE */
#define O_CREAT_COPY (0x100)			// planted: O_CREAT_COPY
#define PAGE_SHIFT_COPY /* planted: PAGE_SHIFT_COPY */ \
	12
#define DECLARE_NUMBER(name) constexpr int name = 1;
#define SAME_AS O_CREAT

namespace {

constexpr unsigned CLONE_VM = 0x100;		// planted: CLONE_VM
static constexpr long AT_FDCWD_ = -100;		// planted: AT_FDCWD_
const unsigned MAP_SHARED = 1u << 0;		// planted: MAP_SHARED
constexpr u32 MS_RDONLY = 0x1, MS_BIND = 0x1000,	// planted: MS_RDONLY planted: MS_BIND
	      MS_MOVE = 0x2000;			// planted: MS_MOVE
constexpr u32 PTMX_DEV = u32(5 << 8) | 2;	// planted: PTMX_DEV
constexpr int __WALL{0x40000000};		// planted: __WALL
constexpr u32 IOCTLS[] = {0x5401, 0x5402};	// planted: IOCTLS

enum : int {
	SEEK_SET_ = 0,				// planted: SEEK_SET_
	local_value = 3,
	SEEK_END_ = 'e',			// planted: SEEK_END_
};

// Let through: lower-case local sizes, combinations of shared names, strings, and text that
// only looks like a definition.
constexpr unsigned page_size = 4096, max_threads = 4;
constexpr unsigned PROT_RW = PROT_READ | PROT_WRITE;
constexpr unsigned CONSOLE_DEV = (TTYAUX_MAJOR << 8) | 1;
constexpr const char *MARKER_TEXT = "x; constexpr int FAKE = 1;";
constexpr unsigned PATH_LENGTH = sizeof(MARKER_TEXT);
// constexpr int COMMENTED_OUT = 7;
/* #define ALSO_COMMENTED 8 */

long
mapped(unsigned flags = 0)
{
	const unsigned mask = 0x3;
	return long(flags & mask);
}

} // namespace
