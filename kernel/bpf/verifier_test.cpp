// The verifier through bpf(2) program loads, with a test program type (a 16-byte context
// readable by words, one map-lookup helper), a type without helpers and a small array map:
// what is accepted, what is refused with which error and log line, the log's own limits,
// and a loaded program run on a context.
#include <kernel/bpf/bpf.h>
#include <kernel/bpf/bpf_syscall.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/ktest.h>
#include <ktest/syscall_test_helpers.h>
#include <lib/env.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 TEST_PROG_TYPE = 0x7e57;
constexpr u32 BARE_PROG_TYPE = 0x7e58;
constexpr u32 TEST_MAP_TYPE = 0x7e57;

// The array map: key a u32 index below max_entries, values side by side.
struct test_array_map {
	bpf_map map;
	u8 values[];
};

bpf_map *
test_map_alloc(const bpf_attr *attr)
{
	if (attr->create.key_size != 4 || !attr->create.value_size || !attr->create.max_entries ||
	    attr->create.value_size * attr->create.max_entries > 4096)
		return ERR_PTR<bpf_map>(-EINVAL);
	auto *a = static_cast<test_array_map *>(
		kzalloc(sizeof(test_array_map) + attr->create.value_size * attr->create.max_entries,
			GFP_KERNEL));
	if (!a)
		return ERR_PTR<bpf_map>(-ENOMEM);
	a->map.key_size = 4;
	a->map.value_size = attr->create.value_size;
	a->map.max_entries = attr->create.max_entries;
	return &a->map;
}

void
test_map_free(bpf_map *map)
{
	kfree(map);
}

void *
test_map_lookup(bpf_map *map, void *key)
{
	const u32 index = *static_cast<u32 *>(key);
	if (index >= map->max_entries)
		return nullptr;
	return reinterpret_cast<test_array_map *>(map)->values + index * map->value_size;
}

int
test_map_update(bpf_map *map, void *key, void *value)
{
	void *slot = test_map_lookup(map, key);
	if (!slot)
		return -E2BIG;
	__builtin_memcpy(slot, value, map->value_size);
	return 0;
}

int
test_map_delete(bpf_map *, void *)
{
	return -EINVAL;
}

int
test_map_next_key(bpf_map *, void *, void *)
{
	return -EINVAL;
}

const bpf_map_type_operations test_map_ops = {
	.map_alloc = test_map_alloc,
	.map_free = test_map_free,
	.map_get_next_key = test_map_next_key,
	.map_lookup_elem = test_map_lookup,
	.map_update_elem = test_map_update,
	.map_delete_elem = test_map_delete,
};

u64
test_lookup_helper(u64 map, u64 key, u64, u64, u64)
{
	auto *m = reinterpret_cast<bpf_map *>(uintptr_t(map));
	return uintptr_t(m->ops->map_lookup_elem(m, reinterpret_cast<void *>(uintptr_t(key))));
}

// Map lookup: map reference, key on the stack; the other arguments are written but unused.
const bpf_helper_proto test_lookup_proto = {
	.func = test_lookup_helper,
	.ret_type = 2,
	.arg_type = {1, 2, 0, 0, 0},
};

const bpf_helper_proto *
test_func_proto(int func_id)
{
	return func_id == 0 ? &test_lookup_proto : nullptr;
}

const bpf_helper_proto *
bare_func_proto(int)
{
	return nullptr;
}

// Four readable words; nothing is writable.
bool
test_valid_access(int off, int size, int type)
{
	return type == 1 && size == 4 && off >= 0 && off < 16;
}

const bpf_prog_type_operations test_prog_ops = {
	.get_func_proto = test_func_proto,
	.is_valid_access = test_valid_access,
};

const bpf_prog_type_operations bare_prog_ops = {
	.get_func_proto = bare_func_proto,
	.is_valid_access = test_valid_access,
};

constexpr bpf_insn
insn(u8 code, u8 dst, u8 src, s16 off, s32 imm)
{
	return bpf_insn{code, dst, src, off, imm};
}

constexpr bpf_insn
mov_k(u8 dst, s32 k)
{
	return insn(0xb7, dst, 0, 0, k);
}

constexpr bpf_insn EXIT = insn(0x95, 0, 0, 0, 0);

// Each program is a few slots; -1 in map_fd_slot means it names no map.
struct verifier_case {
	const char *what;
	u32 type;
	bpf_insn prog[16];
	unsigned len;
	int expect;
	const char *log;
	int map_fd_slot;
};

// r2 = fp - 4 holding key 1, r1 = the map (its load at slot 2), lookup, r3..r5 written.
#define LOOKUP_PREFIX                                                                       \
	insn(0x62, 10, 0, -4, 1), insn(0xbf, 2, 10, 0, 0), insn(0x07, 2, 0, 0, -4),          \
		insn(0x18, 1, 1, 0, 0), insn(0, 0, 0, 0, 0), mov_k(3, 0), mov_k(4, 0),       \
		mov_k(5, 0), insn(0x85, 0, 0, 0, 0)

const verifier_case verifier_cases[] = {
	{"move then exit", TEST_PROG_TYPE, {mov_k(0, 0), EXIT}, 2, 0, nullptr, -1},
	{"exit with R0 unwritten", TEST_PROG_TYPE, {EXIT}, 1, -EACCES, "R0 !read_ok\n", -1},
	{"backward jump", TEST_PROG_TYPE, {mov_k(0, 0), insn(0x05, 0, 0, -2, 0), EXIT}, 3,
	 -EINVAL, "back-edge from insn 1 to 0\n", -1},
	{"jump past the end", TEST_PROG_TYPE, {insn(0x15, 1, 0, 5, 0), mov_k(0, 0), EXIT}, 3,
	 -EINVAL, "jump out of range from insn 0 to 6\n", -1},
	{"unreachable slot", TEST_PROG_TYPE, {mov_k(0, 0), EXIT, mov_k(0, 1), EXIT}, 4, -EINVAL,
	 "unreachable insn 2\n", -1},
	{"ctx spilled with 4 bytes", TEST_PROG_TYPE,
	 {insn(0x63, 10, 1, -8, 0), mov_k(0, 0), EXIT}, 3, -EACCES,
	 "invalid size of register spill\n", -1},
	{"ctx spilled and filled is ctx again", TEST_PROG_TYPE,
	 {insn(0x7b, 10, 1, -8, 0), insn(0x79, 2, 10, -8, 0), insn(0x61, 0, 2, 4, 0), EXIT}, 4, 0,
	 nullptr, -1},
	{"stack read never written", TEST_PROG_TYPE, {insn(0x61, 0, 10, -4, 0), EXIT}, 2, -EACCES,
	 "invalid read from stack off -4+0 size 4\n", -1},
	{"stack below its 512 bytes", TEST_PROG_TYPE, {insn(0x62, 10, 0, -516, 1), mov_k(0, 0), EXIT},
	 3, -EACCES, "invalid stack off=-516 size=4\n", -1},
	{"write to R10", TEST_PROG_TYPE, {mov_k(10, 0), mov_k(0, 0), EXIT}, 3, -EACCES,
	 "frame pointer is read only\n", -1},
	{"context write", TEST_PROG_TYPE, {insn(0x62, 1, 0, 0, 1), mov_k(0, 0), EXIT}, 3, -EACCES,
	 "invalid bpf_context access off=0 size=4\n", -1},
	{"context read past its end", TEST_PROG_TYPE, {insn(0x61, 0, 1, 16, 0), EXIT}, 2, -EACCES,
	 "invalid bpf_context access off=16 size=4\n", -1},
	{"misaligned read", TEST_PROG_TYPE, {insn(0x61, 0, 1, 2, 0), EXIT}, 2, -EACCES,
	 "misaligned access off 2 size 4\n", -1},
	{"load through a number", TEST_PROG_TYPE, {mov_k(2, 64), insn(0x61, 0, 2, 0, 0), EXIT}, 3,
	 -EACCES, "R2 invalid mem access 'imm'\n", -1},
	{"divide by constant 0", TEST_PROG_TYPE, {mov_k(0, 1), insn(0x37, 0, 0, 0, 0), EXIT}, 3,
	 -EINVAL, "div by zero\n", -1},
	{"32-bit shift by 32", TEST_PROG_TYPE, {mov_k(0, 1), insn(0x64, 0, 0, 0, 32), EXIT}, 3,
	 -EINVAL, "invalid shift 32\n", -1},
	{"64-bit shift by 63", TEST_PROG_TYPE, {mov_k(0, 1), insn(0x67, 0, 0, 0, 63), EXIT}, 3, 0,
	 nullptr, -1},
	{"register 11", TEST_PROG_TYPE, {insn(0xbf, 0, 11, 0, 0), EXIT}, 2, -EINVAL,
	 "R11 is invalid\n", -1},
	{"packet load", TEST_PROG_TYPE, {insn(0x20, 0, 0, 0, 0), EXIT}, 2, -EINVAL,
	 "LD_ABS is not supported yet\n", -1},
	{"class-6 slot", TEST_PROG_TYPE, {insn(0x06, 0, 0, 0, 0), mov_k(0, 0), EXIT}, 3, -EINVAL,
	 "unknown insn class 6\n", -1},
	{"64-bit load in the last slot", TEST_PROG_TYPE, {mov_k(0, 0), insn(0x18, 0, 0, 0, 1)}, 2,
	 -EINVAL, "invalid bpf_ld_imm64 insn\n", -1},
	{"64-bit load of a number", TEST_PROG_TYPE,
	 {insn(0x18, 0, 0, 0, 5), insn(0, 0, 0, 0, 0), EXIT}, 3, 0, nullptr, -1},
	{"64-bit load with source 2", TEST_PROG_TYPE,
	 {insn(0x18, 0, 2, 0, 5), insn(0, 0, 0, 0, 0), EXIT}, 3, -EINVAL,
	 "unrecognized bpf_ld_imm64 insn\n", -1},
	{"map descriptor that is no descriptor", TEST_PROG_TYPE,
	 {insn(0x18, 1, 1, 0, 999), insn(0, 0, 0, 0, 0), mov_k(0, 0), EXIT}, 4, -EBADF,
	 "fd 999 is not pointing to valid bpf_map\n", -1},
	{"call 1", TEST_PROG_TYPE, {insn(0x85, 0, 0, 0, 1), EXIT}, 2, -EINVAL, "invalid func 1\n",
	 -1},
	{"call 0 where the type offers none", BARE_PROG_TYPE, {insn(0x85, 0, 0, 0, 0), EXIT}, 2,
	 -EINVAL, "unknown func 0\n", -1},
	{"lookup with R3 unwritten", TEST_PROG_TYPE,
	 {insn(0x62, 10, 0, -4, 1), insn(0xbf, 2, 10, 0, 0), insn(0x07, 2, 0, 0, -4),
	  insn(0x18, 1, 1, 0, 0), insn(0, 0, 0, 0, 0), insn(0x85, 0, 0, 0, 0), mov_k(0, 0), EXIT},
	 8, -EACCES, "R3 !read_ok\n", 3},
	{"lookup with the key unwritten", TEST_PROG_TYPE,
	 {insn(0xbf, 2, 10, 0, 0), insn(0x07, 2, 0, 0, -4), insn(0x18, 1, 1, 0, 0),
	  insn(0, 0, 0, 0, 0), mov_k(3, 0), mov_k(4, 0), mov_k(5, 0), insn(0x85, 0, 0, 0, 0),
	  mov_k(0, 0), EXIT},
	 10, -EACCES, "invalid indirect read from stack off -4+0 size 4\n", 2},
	{"lookup with a number for the map", TEST_PROG_TYPE,
	 {insn(0x62, 10, 0, -4, 1), insn(0xbf, 2, 10, 0, 0), insn(0x07, 2, 0, 0, -4), mov_k(1, 3),
	  mov_k(3, 0), mov_k(4, 0), mov_k(5, 0), insn(0x85, 0, 0, 0, 0), mov_k(0, 0), EXIT},
	 10, -EACCES, "R1 type=imm expected=map_ptr\n", -1},
	{"map value read without the null test", TEST_PROG_TYPE,
	 {LOOKUP_PREFIX, insn(0x79, 0, 0, 0, 0), EXIT}, 11, -EACCES,
	 "R0 invalid mem access 'map_value_or_null'\n", 3},
	{"map value read after the null test", TEST_PROG_TYPE,
	 {LOOKUP_PREFIX, insn(0x15, 0, 0, 2, 0), insn(0x79, 0, 0, 0, 0), EXIT, mov_k(0, 7), EXIT},
	 14, 0, nullptr, 3},
	{"map value read past its 8 bytes", TEST_PROG_TYPE,
	 {LOOKUP_PREFIX, insn(0x15, 0, 0, 2, 0), insn(0x79, 0, 0, 8, 0), EXIT, mov_k(0, 7), EXIT},
	 14, -EACCES, "invalid access to map value, value_size=8 off=8 size=8\n", 3},
	// A number on one path and the context on the other meet at slot 4: the context's
	// partial spill must still be seen, not pruned as covered by the number's path.
	{"pointer not covered by a number when pruning", TEST_PROG_TYPE,
	 {insn(0x61, 2, 1, 0, 0), insn(0xbf, 3, 1, 0, 0), insn(0x15, 2, 0, 1, 0),
	  insn(0x61, 3, 1, 4, 0), insn(0x63, 10, 3, -8, 0), mov_k(0, 0), EXIT},
	 7, -EACCES, "invalid size of register spill\n", -1},
	{"the same join with numbers on both paths", TEST_PROG_TYPE,
	 {insn(0x61, 2, 1, 0, 0), insn(0x61, 3, 1, 8, 0), insn(0x15, 2, 0, 1, 0),
	  insn(0x61, 3, 1, 4, 0), insn(0x63, 10, 3, -8, 0), mov_k(0, 0), EXIT},
	 7, 0, "from 2 to 4: safe\n", -1},
};

struct test_types {
	bpf_prog_type_entry prog = {{}, &test_prog_ops, TEST_PROG_TYPE};
	bpf_prog_type_entry bare = {{}, &bare_prog_ops, BARE_PROG_TYPE};
	bpf_map_type_entry map = {{}, &test_map_ops, TEST_MAP_TYPE};

	test_types()
	{
		bpf_register_prog_type(&prog);
		bpf_register_prog_type(&bare);
		bpf_register_map_type(&map);
	}
	~test_types()
	{
		bpf_unregister_prog_type(&prog);
		bpf_unregister_prog_type(&bare);
		bpf_unregister_map_type(&map);
	}
};

long
prog_load(u32 type, const bpf_insn *insns, unsigned len, u32 level, char *log, u32 log_size)
{
	bpf_attr attr = {};
	attr.load.prog_type = type;
	attr.load.insn_cnt = len;
	attr.load.insns = uintptr_t(insns);
	attr.load.log_level = level;
	attr.load.log_size = log_size;
	attr.load.log_buf = uintptr_t(log);
	return sys_bpf(BPF_PROG_LOAD, kernel_as_user(&attr), sizeof(attr));
}

long
map_create()
{
	bpf_attr attr = {};
	attr.create = {TEST_MAP_TYPE, 4, 8, 4};
	return sys_bpf(BPF_MAP_CREATE, kernel_as_user(&attr), sizeof(attr));
}

long
map_update(long fd, u32 key, u64 value)
{
	bpf_attr attr = {};
	attr.elem.map_fd = u32(fd);
	attr.elem.key = uintptr_t(&key);
	attr.elem.value = uintptr_t(&value);
	return sys_bpf(BPF_MAP_UPDATE_ELEM, kernel_as_user(&attr), sizeof(attr));
}

} // namespace

KTEST(bpf, verifier_table)
{
	test_types types;
	const long map_fd = map_create();
	KTEST_ASSERT(map_fd >= 0);
	char *log = static_cast<char *>(kmalloc(4096, GFP_KERNEL));
	KTEST_ASSERT(log);
	for (const verifier_case &c : verifier_cases) {
		bpf_insn prog[16];
		__builtin_memcpy(prog, c.prog, sizeof(prog));
		if (c.map_fd_slot >= 0)
			prog[c.map_fd_slot].imm = s32(map_fd);
		log[0] = 0;
		const long got = prog_load(c.type, prog, c.len, 1, log, 4096);
		if (got >= 0)
			close_fd(got);
		if ((c.expect == 0) != (got >= 0) || (c.expect < 0 && got != c.expect))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %ld, expected %d; log:\n%s",
				   c.what, got, c.expect, log);
		else if (c.log && !strstr(log, c.log))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no \"%s\" in log:\n%s", c.what,
				   c.log, log);
	}
	kfree(log);
	close_fd(map_fd);
}

// The log's own rules: level without a buffer of at least 128 bytes, a buffer without a
// level, and a full log that turns an accepted program into ENOSPC.
KTEST(bpf, verifier_log_limits)
{
	test_types types;
	static const bpf_insn ok[] = {mov_k(0, 0), mov_k(1, 1), mov_k(2, 2), mov_k(3, 3),
				      mov_k(4, 4), mov_k(5, 5), mov_k(6, 6), mov_k(7, 7), EXIT};
	char buf[256];
	KTEST_EXPECT_EQ(prog_load(TEST_PROG_TYPE, ok, 9, 1, buf, 100), -EINVAL);
	KTEST_EXPECT_EQ(prog_load(TEST_PROG_TYPE, ok, 9, 1, nullptr, 128), -EINVAL);
	KTEST_EXPECT_EQ(prog_load(TEST_PROG_TYPE, ok, 9, 0, buf, 128), -EINVAL);
	const long fd = prog_load(TEST_PROG_TYPE, ok, 9, 0, nullptr, 0);
	KTEST_EXPECT(fd >= 0);
	close_fd(fd);
	__builtin_memset(buf, 'x', sizeof(buf));
	KTEST_EXPECT_EQ(prog_load(TEST_PROG_TYPE, ok, 9, 1, buf, 128), -ENOSPC);
	KTEST_EXPECT_EQ(strlen(buf), 127u);
	KTEST_EXPECT_EQ(buf[128], 'x');
	static const bpf_insn none[] = {EXIT};
	KTEST_EXPECT_EQ(prog_load(TEST_PROG_TYPE, none, 0, 0, nullptr, 0), -E2BIG);
}

// A verified program with a map runs: the map's value for key 1, 7 for a missing key.
KTEST(bpf, verified_program_runs_with_its_map)
{
	test_types types;
	const long map_fd = map_create();
	KTEST_ASSERT(map_fd >= 0);
	KTEST_EXPECT_EQ(map_update(map_fd, 1, 0x1122334455ull), 0);
	bpf_insn prog[] = {LOOKUP_PREFIX, insn(0x15, 0, 0, 2, 0), insn(0x79, 0, 0, 0, 0), EXIT,
			   mov_k(0, 7), EXIT};
	prog[3].imm = s32(map_fd);
	const long fd = prog_load(TEST_PROG_TYPE, prog, 14, 0, nullptr, 0);
	KTEST_ASSERT(fd >= 0);
	close_fd(map_fd);	// the program holds the map now
	fd_ref ref = __fdget(unsigned(fd));
	KTEST_ASSERT(ref.get());
	auto *p = static_cast<bpf_prog *>(ref.get()->private_data);
	KTEST_EXPECT_EQ(p->insns()[3].src_reg, 0);
	KTEST_EXPECT_EQ(p->aux->used_map_cnt, 1u);
	u32 ctx[4] = {};
	KTEST_EXPECT_EQ(bpf_prog_run(p, ctx), 0x22334455u);
	p->insns()[0].imm = 9;	// key 9: past the map's 4 entries
	KTEST_EXPECT_EQ(bpf_prog_run(p, ctx), 7u);
	fd_ref_release(ref);
	close_fd(fd);
}

} // namespace kernel
