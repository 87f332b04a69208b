// Kernel objects: the reference-counted object behind every directory of /sys. An owner
// (device, driver, bus, class, module ...) embeds a kobject; its count decides when the owner
// is released (by the ktype's release callback), its parent chain decides the sysfs path and
// the DEVPATH of its uevents. A kset is a kobject that groups member kobjects and gives them
// uevent callbacks. Uevents themselves are declared here too: they are how an object tells
// user space it came, went or changed.
//
// References: an object starts with one (kobject_init); kobject_get/kobject_put change it.
// An added object holds a reference on its parent and on its kset's own object. The last put
// sends a "remove" uevent when an "add" was sent, deletes the directory and runs the ktype's
// release. All calls here may sleep; process context only.
#pragma once

#include <stdarg.h>

#include <kernel/fstypes/sysfs.h>
#include <kernel/kref.h>
#include <kernel/mm/gfp.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct kernfs_node;
struct kset;
struct ktype;

// State bits of a kobject.
constexpr unsigned KOBJ_STATE_INITIALIZED = 1u << 0;
constexpr unsigned KOBJ_STATE_IN_SYSFS = 1u << 1;
constexpr unsigned KOBJ_STATE_ADD_SENT = 1u << 2;
constexpr unsigned KOBJ_STATE_REMOVE_SENT = 1u << 3;
constexpr unsigned KOBJ_STATE_UEVENT_SUPPRESS = 1u << 4;

struct kobject {
	const char *name;	// owned by the object, or one of the image's own; null until named
	list_link entry;	// in the member list of its kset
	kobject *parent;	// counted while added
	struct kset *kset;
	const struct ktype *ktype;
	kernfs_node *node;	// its sysfs directory, null while not in sysfs
	kref refcount;
	unsigned state;		// KOBJ_STATE_* bits
};

// The namespace type of tagged directories: only the network namespace exists.
enum kobj_ns_type {
	KOBJ_NS_TYPE_NONE = 0,
	KOBJ_NS_TYPE_NET = 1,
	KOBJ_NS_TYPES = 2,
};

// How the network code tags the directories and uevents of network devices with their
// namespace. drop may be null.
struct kobject_namespace_ops {
	kobj_ns_type type;
	bool (*may_mount)();
	void *(*take_current)();
	const void *(*socket_tag)(void *sock);
	const void *(*initial_tag)();
	void (*drop)(void *tag);
};

// The kind of a kobject: release frees the owner; ops serve every attribute file;
// default_attributes (null-terminated, may be null) are created with the directory;
// child_ns_type (may be null) gives the namespace type the children are tagged with;
// namespace_tag (may be null) gives the object's own tag.
struct ktype {
	void (*release)(kobject *kobj);
	const sysfs_ops *ops;
	sysfs_attribute **default_attributes;
	const kobject_namespace_ops *(*child_ns_type)(kobject *kobj);
	const void *(*namespace_tag)(kobject *kobj);
};

// Uevents: the action words, by index.
enum kobject_action {
	KOBJ_ADD = 0,
	KOBJ_REMOVE = 1,
	KOBJ_CHANGE = 2,
	KOBJ_MOVE = 3,
	KOBJ_ONLINE = 4,
	KOBJ_OFFLINE = 5,
};

constexpr int UEVENT_NUM_ENVP = 32;		// keys of one event
constexpr int UEVENT_BUFFER_SIZE = 2048;	// bytes of key text

// The keys of one uevent being built, KEY=value strings in buf. Zeroed when allocated, up
// to buf: text beyond buflen is never read.
// envp has one slot beyond the key limit that stays null: the helper takes the array as
// its environment, which must end with a null even when all 32 keys are used.
struct uevent_environment {
	char *argv[3];		// helper path, subsystem (inside buf), null
	char *envp[UEVENT_NUM_ENVP + 1];
	int envp_idx;
	char buf[UEVENT_BUFFER_SIZE];
	int buflen;
};

// The uevent callbacks a kset gives its members; each may be null. filter returns non-zero
// to send; name gives the SUBSYSTEM value; uevent adds the kset's keys (0 or an error).
struct kset_event_callbacks {
	int (*filter)(kset *set, kobject *kobj);
	const char *(*name)(kset *set, kobject *kobj);
	int (*uevent)(kset *set, kobject *kobj, uevent_environment *env);
};

struct kset {
	list_link list;		// members, through their entry links
	kobject kobj;		// the set's own directory
	const kset_event_callbacks *uevent_ops;
};

inline kset *
to_kset(kobject *kobj)
{
	return kobj ? reinterpret_cast<kset *>(reinterpret_cast<char *>(kobj) -
					       __builtin_offsetof(kset, kobj)) : nullptr;
}

inline const char *
kobject_name(const kobject *kobj)
{
	return kobj->name;
}

// Life cycle.
void kobject_init(kobject *kobj, const ktype *type);
// 0 or -ENOMEM; a slash in the name becomes '!'. A null format with a name keeps the name.
[[nodiscard]] int kobject_set_name(kobject *kobj, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
[[nodiscard]] int kobject_name_from_format(kobject *kobj, const char *fmt, va_list args)
	__attribute__((format(printf, 2, 0)));
// Names the object, places it under parent (or its kset) and creates its directory.
[[nodiscard]] int kobject_add(kobject *kobj, kobject *parent, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
[[nodiscard]] int kobject_init_and_add(kobject *kobj, const ktype *type, kobject *parent,
				       const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// An object of dynamic_kobject_type added under parent, or null.
[[nodiscard]] kobject *kobject_create_and_add(const char *name, kobject *parent);
// Null-safe reference pair.
kobject *kobject_get(kobject *kobj);
void kobject_put(kobject *kobj);
// Takes a reference unless the count already reached zero: the object, or null.
[[nodiscard]] kobject *kobject_get_unless_zero(kobject *kobj);
// Out of sysfs and its kset; drops the parent. Null-safe.
void kobject_del(kobject *kobj);
// "/a/b/c" in a kmalloc block, or null (an unnamed ancestor or no memory).
[[nodiscard]] char *kobject_get_path(kobject *kobj, gfp_t gfp);
[[nodiscard]] int kobject_rename(kobject *kobj, const char *new_name);
[[nodiscard]] int kobject_reparent(kobject *kobj, kobject *new_parent);

extern const ktype dynamic_kobject_type;
extern const ktype dynamic_kset_type;

// Sets.
[[nodiscard]] int kset_register(kset *set);
void kset_unregister(kset *set);
[[nodiscard]] kset *kset_create_and_add(const char *name, const kset_event_callbacks *uevent_ops,
					kobject *parent);
// The first member named name, with a reference; null when none or when its count is zero.
[[nodiscard]] kobject *kset_lookup_by_name(kset *set, const char *name);

// A file of a plain kobject: kobj_sysfs_ops calls these callbacks (-EIO when absent).
struct kobject_attribute {
	sysfs_attribute attr;
	ssize_t (*show)(kobject *kobj, kobject_attribute *attr, char *buf);
	ssize_t (*store)(kobject *kobj, kobject_attribute *attr, const char *buf, size_t count);
};
extern const sysfs_ops kobj_sysfs_ops;

// The namespace-type registry.
[[nodiscard]] int kobj_ns_ops_register(const kobject_namespace_ops *ops);
[[nodiscard]] bool kobj_ns_may_mount_current(kobj_ns_type type);
[[nodiscard]] void *kobj_ns_take_current(kobj_ns_type type);
void kobj_ns_release(kobj_ns_type type, void *tag);
[[nodiscard]] const kobject_namespace_ops *kobject_ns_ops_of(kobject *kobj);
[[nodiscard]] const void *kobject_ns_tag(kobject *kobj);

// Uevents. 0 or a negative error.
[[nodiscard]] int kobject_uevent(kobject *kobj, kobject_action action);
[[nodiscard]] int kobject_uevent_env(kobject *kobj, kobject_action action, char *extra_keys[]);
// 0 or -ENOMEM (too many keys or too much text, after an error message).
[[nodiscard]] int add_uevent_var(uevent_environment *env, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
// 0 with the action in *result, or -EINVAL: one trailing newline or NUL is allowed.
[[nodiscard]] int kobject_parse_action(const char *text, size_t count, kobject_action *result);
[[nodiscard]] u64 uevent_next_seqnum();

// The sequence number of the last uevent and the helper program ("" disables it).
extern u64 uevent_seqnum;
extern char uevent_helper[256];

// /sys/kernel.
extern kobject *kernel_kobj;

} // namespace kernel
