# The crypto API core and its built-in ciphers. crypto_sources are portable and also built
# into the host tests.
set(crypto_sources
	${CMAKE_CURRENT_LIST_DIR}/aes_generic.cpp
	${CMAKE_CURRENT_LIST_DIR}/aes_tables.cpp
	${CMAKE_CURRENT_LIST_DIR}/alg_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/alg_register.cpp
	${CMAKE_CURRENT_LIST_DIR}/arc4.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher.cpp
	${CMAKE_CURRENT_LIST_DIR}/compress.cpp
	${CMAKE_CURRENT_LIST_DIR}/larval.cpp
	${CMAKE_CURRENT_LIST_DIR}/tfm.cpp
)
list(APPEND kernel_sources ${crypto_sources})
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/crypto_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/aes_bench.cpp
)
