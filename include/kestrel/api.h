/*
 * libkestrel: export and linkage macros shared by every public header.
 */
#ifndef KESTREL_API_H
#define KESTREL_API_H

#if defined(KESTREL_BUILDING_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#define KESTREL_API __attribute__((visibility("default")))
#else
#define KESTREL_API
#endif

/* Records that mirror an on-disc layout keep the disc size. */
#if defined(__GNUC__) || defined(__clang__)
#define KESTREL_PACKED __attribute__((packed))
#else
#error "libkestrel's public records need a compiler that supports packed structures"
#endif

#ifdef __cplusplus
#define KESTREL_BEGIN_DECLS extern "C" {
#define KESTREL_END_DECLS }
#else
#define KESTREL_BEGIN_DECLS
#define KESTREL_END_DECLS
#endif

#endif /* KESTREL_API_H */
