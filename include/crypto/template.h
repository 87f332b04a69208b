// Templates, the instances they build and the spawns that tie an instance to the
// algorithms it uses. A template (a static record of its module) turns a parameter list
// such as the one of "tmpl(alg)" into an instance: an ordinary algorithm record that is
// registered and tested like any other and carries its spawns in its context. A spawn sits
// on the used algorithm's users list, so that removing or replacing that algorithm tears
// down every instance built on it, transitively.
//
// Locks: crypto_template_list, every template's instances and every users list are guarded
// by crypto_alg_sem, for writing when they change; the functions below take it themselves.
#pragma once

#include <crypto/crypto.h>
#include <lib/list.h>

namespace kernel {

struct crypto_alg_type;
struct crypto_template;

// Template parameters: a header, then the payload. A parameter list is an array of
// pointers: element 0 the type parameter, then the template's parameters, then null.
struct crypto_param_attr {
	u16 len;		// bytes, header included
	u16 kind;		// CRYPTO_ATTR_*
};

constexpr u16 CRYPTO_ATTR_ALG = 1;	// crypto_attr_alg
constexpr u16 CRYPTO_ATTR_TYPE = 2;	// crypto_attr_type
constexpr u16 CRYPTO_ATTR_U32 = 3;	// crypto_attr_number

struct crypto_attr_alg {
	char name[CRYPTO_MAX_ALG_NAME];
};

struct crypto_attr_type {
	u32 type;
	u32 mask;
};

struct crypto_attr_number {
	u32 num;
};

// A parameter with its payload in place, as the crypto manager builds them.
struct crypto_param_alg {
	crypto_param_attr head;
	crypto_attr_alg alg;
};
struct crypto_param_type {
	crypto_param_attr head;
	crypto_attr_type type;
};
struct crypto_param_u32 {
	crypto_param_attr head;
	crypto_attr_number num;
};
static_assert(sizeof(crypto_param_alg) == 68);
static_assert(sizeof(crypto_param_type) == 12);
static_assert(sizeof(crypto_param_u32) == 8);

// What an algorithm built by a template is. The context starts at the next 128-byte
// boundary after the record and begins with the instance's spawn(s).
struct template_instance {
	crypto_alg alg;
	crypto_template *tmpl;	// null until registered
	hlist_node list;	// the template's instances; unhashed when not registered
};

constexpr size_t CRYPTO_INSTANCE_CTX_OFFSET = (sizeof(template_instance) + 127) & ~size_t(127);

inline void *
crypto_instance_ctx(template_instance *inst)
{
	return reinterpret_cast<u8 *>(inst) + CRYPTO_INSTANCE_CTX_OFFSET;
}

inline template_instance *
crypto_instance_of(crypto_alg *alg)
{
	return reinterpret_cast<template_instance *>(alg);
}

// A template, owned by its module. alloc builds an instance (or an error pointer) that
// the caller registers; free releases one, registered or not; create, when set, builds and
// registers in one step and is used instead of alloc.
struct crypto_template {
	list_link list;			// crypto_template_list; self-linked when not listed
	hlist_head instances;		// registered instances
	module *owner;			// null for built-in code
	template_instance *(*alloc)(crypto_param_attr **params);
	void (*free)(template_instance *inst);
	int (*create)(crypto_template *tmpl, crypto_param_attr **params);
	char name[CRYPTO_MAX_ALG_NAME];
};

// One use of an algorithm by an instance; alg is null while the instance is being torn
// down. frontend may be null.
struct crypto_spawn {
	list_link list;			// the used algorithm's users list
	crypto_alg *alg;
	template_instance *inst;
	const crypto_alg_type *frontend;
	u32 mask;			// under which alg must keep matching its replacement
};

// Templates. register: 0 or -EEXIST (already listed); sends the template-registered
// event. unregister: unregisters and frees every instance of it (each must be unused).
// find: the listed template of that name, its module held, or null; lookup also asks the
// module loader for "crypto-<name>" and tries once more. Release with crypto_template_put.
// All may sleep.
[[nodiscard]] int crypto_register_template(crypto_template *tmpl);
void crypto_unregister_template(crypto_template *tmpl);
[[nodiscard]] crypto_template *crypto_template_find(const char *name);
[[nodiscard]] crypto_template *crypto_lookup_template(const char *name);
void crypto_template_put(crypto_template *tmpl);

// Instances. alloc_instance2: a zero-filled block of head + the instance + one spawn with
// the instance at offset head, named "<tmpl>(<alg name>)" and "<tmpl>(<alg driver name>)";
// -ENAMETOOLONG or -ENOMEM. alloc_instance: the same without head room, its spawn bound
// to alg. register_instance: 0 or the errors of crypto_register_alg, back once tested.
// unregister_instance: 0, -EINVAL (not an instance) or -ENOENT; frees it through its
// template. All may sleep.
[[nodiscard]] void *crypto_alloc_instance2(const char *tmpl_name, crypto_alg *alg,
					   unsigned int head);
[[nodiscard]] template_instance *crypto_alloc_instance(const char *tmpl_name, crypto_alg *alg);
[[nodiscard]] int crypto_register_instance(crypto_template *tmpl, template_instance *inst);
int crypto_unregister_instance(crypto_alg *alg);

// Spawns. init_spawn: 0, or -EAGAIN when alg is dead or dying. init_spawn2: also -EINVAL
// when alg is not of the front end's kind. drop_spawn: unlinks a bound spawn. hold_alg:
// the spawn's algorithm referenced, or -EAGAIN (and the algorithm shot dying). spawn_tfm:
// a transform of the spawn's algorithm or an error pointer (-EINVAL when it does not match
// type under mask). They take crypto_alg_sem; spawn_tfm may sleep.
[[nodiscard]] int crypto_init_spawn(crypto_spawn *spawn, crypto_alg *alg,
				    template_instance *inst, u32 mask);
[[nodiscard]] int crypto_init_spawn2(crypto_spawn *spawn, crypto_alg *alg,
				     template_instance *inst, const crypto_alg_type *frontend);
void crypto_drop_spawn(crypto_spawn *spawn);
[[nodiscard]] crypto_alg *crypto_spawn_hold_alg(crypto_spawn *spawn);
[[nodiscard]] crypto_tfm *crypto_spawn_tfm(crypto_spawn *spawn, u32 type, u32 mask);

// Tears down every instance built on alg (and on those, transitively) that the
// replacement cannot serve, or all of them when there is no replacement: each is marked
// dead, announced as unregistered and moved to list for crypto_remove_final. Caller holds
// crypto_alg_sem for writing.
void crypto_remove_spawns(crypto_alg *alg, list_link *list, crypto_alg *replacement);

// Parameter readers. get_attr_type: the type payload of element 0, or an error pointer
// (-ENOENT missing, -EINVAL not a type). check_attr_type: 0 or -EINVAL when type does not
// match it. attr_alg_name: the name of an algorithm parameter or an error pointer.
// attr_alg2: that algorithm looked up (crypto_find_alg), referenced. attr_u32: 0 with
// *out set, -ENOENT or -EINVAL.
[[nodiscard]] crypto_attr_type *crypto_get_attr_type(crypto_param_attr **params);
[[nodiscard]] int crypto_check_attr_type(crypto_param_attr **params, u32 type);
[[nodiscard]] const char *crypto_attr_alg_name(crypto_param_attr *param);
[[nodiscard]] crypto_alg *crypto_attr_alg2(crypto_param_attr *param,
					   const crypto_alg_type *frontend, u32 type, u32 mask);
[[nodiscard]] int crypto_attr_u32(crypto_param_attr *param, u32 *out);

// The algorithm of that name as the front end sees it (null: none), referenced, or an
// error pointer as crypto_alg_mod_lookup gives. May sleep.
[[nodiscard]] crypto_alg *crypto_find_alg(const char *name, const crypto_alg_type *frontend,
					  u32 type, u32 mask);

// The crypto manager: joins crypto_chain to build instances for failed lookups and to
// report registered algorithms as tested. init: 0, or a negative error when it cannot
// serve (no kernel threads, no notifier chain). alg_test: the self-test, which this
// system does not run: 0.
int cryptomgr_init();
void cryptomgr_exit();
[[nodiscard]] int alg_test(const char *driver, const char *alg, u32 type, u32 mask);

} // namespace kernel
