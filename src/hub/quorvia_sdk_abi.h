/*
 * What this program requires of the product SDK: a shared library, loaded at
 * run time (dlopen) from QUORVIA_SDK_LIBRARY, that exports the C functions
 * below. The SDK itself is not part of this program; an SDK package provides
 * the library, this header is the contract it implements (docs/sdk.md).
 *
 * Texts the library returns are NUL-terminated UTF-8, allocated by the
 * library and handed back to quorvia_sdk_free_text; NULL means "none".
 * Where a function takes `char** error`, the library may set *error to a
 * message (also released with quorvia_sdk_free_text) when it fails.
 *
 * Thread-safety: this program calls one client from one thread at a time
 * (its wrapper holds a lock around every call).
 */
#ifndef QUORVIA_SDK_ABI_H
#define QUORVIA_SDK_ABI_H

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version this header describes; quorvia_sdk_abi_version()
 * must return it. */
#define QUORVIA_SDK_ABI_VERSION 1

typedef struct quorvia_sdk_client quorvia_sdk_client;

typedef struct quorvia_sdk_options {
  const char* host;                 /* the hub's host, from VANTOR_URL */
  int port;                         /* the hub's port, 1717 when the URL has none */
  const char* module_tag;           /* QUORVIA_MODULE_TAG */
  int use_ssl;                      /* 1: TLS towards the hub */
  const char* security_config_path; /* QUORVIA_SECURITY_CONFIG, passed as a path */
  int verify_ssl;                   /* 1: check certificates (the inverse of SSL_SKIP_VERIFY) */
} quorvia_sdk_options;

/* Required. */
int quorvia_sdk_abi_version(void);
/* Creates the client; NULL (with *error set) when it cannot. */
quorvia_sdk_client* quorvia_sdk_create(const quorvia_sdk_options* options, char** error);
void quorvia_sdk_free_text(char* text);

/* Optional: when both exist and the client is not connected, it is connected
 * before use. quorvia_sdk_connect returns 0 on success. */
int quorvia_sdk_is_connected(quorvia_sdk_client* client);
int quorvia_sdk_connect(quorvia_sdk_client* client, char** error);

/* Optional token sources, tried in this order: the token the client already
 * holds (no work done), then a token the SDK obtains or refreshes. */
char* quorvia_sdk_held_token(quorvia_sdk_client* client);
char* quorvia_sdk_get_token(quorvia_sdk_client* client, char** error);

/* Optional: the hub's URL as the product knows it. */
char* quorvia_sdk_get_vantor_url(quorvia_sdk_client* client, char** error);

#ifdef __cplusplus
}
#endif

#endif /* QUORVIA_SDK_ABI_H */
