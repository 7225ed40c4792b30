/*
 * libkestrel: export and linkage macros shared by every public header.
 */
#ifndef KESTREL_API_H
#define KESTREL_API_H

#include <stddef.h>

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

/*
 * Records that grow.  The answers the library computes for a caller (a
 * title's chapters and streams, the titles compared, where sectors play)
 * are records that may gain members at their end in later versions.  Each
 * begins with `uint32_t size`, the bytes the library filled in, and arrays
 * of them are arrays of pointers, so a longer record never moves the next
 * one.  A program built against a later header than the library it runs
 * with asks before reading a newer member:
 *
 *   if (KESTREL_HAS(chapter, angle_block)) ...
 */
#define KESTREL_HAS(record, member) \
  ((record) != 0 &&                 \
   offsetof(__typeof__(*(record)), member) + sizeof((record)->member) <= (record)->size)

#ifdef __cplusplus
#define KESTREL_BEGIN_DECLS extern "C" {
#define KESTREL_END_DECLS }
#else
#define KESTREL_BEGIN_DECLS
#define KESTREL_END_DECLS
#endif

#endif /* KESTREL_API_H */
