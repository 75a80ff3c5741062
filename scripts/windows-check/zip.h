/* Stand-in for libzip's <zip.h>, for the Windows syntax check only: Debian has
 * no libzip built for MinGW-w64. It declares exactly what Kalvoro uses, as
 * libzip 1.9 declares it; the real header is used for every real build. */
#ifndef KALVORO_WINDOWS_CHECK_ZIP_H
#define KALVORO_WINDOWS_CHECK_ZIP_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t zip_int32_t;
typedef uint32_t zip_uint32_t;
typedef int64_t zip_int64_t;
typedef uint64_t zip_uint64_t;
typedef zip_uint32_t zip_flags_t;

#define ZIP_CREATE 1
#define ZIP_TRUNCATE 8
#define ZIP_FL_ENC_UTF_8 2048u
#define ZIP_FL_OVERWRITE 8192u
#define ZIP_CM_DEFLATE 8

struct zip_error
{
    int zip_err;
    int sys_err;
    char *str;
};

typedef struct zip zip_t;
typedef struct zip_error zip_error_t;
typedef struct zip_source zip_source_t;

zip_t *zip_open(const char *, int, int *);
int zip_close(zip_t *);
void zip_discard(zip_t *);
const char *zip_strerror(zip_t *);
void zip_error_init_with_code(zip_error_t *, int);
const char *zip_error_strerror(zip_error_t *);
void zip_error_fini(zip_error_t *);
zip_source_t *zip_source_buffer(zip_t *, const void *, zip_uint64_t, int);
void zip_source_free(zip_source_t *);
zip_int64_t zip_file_add(zip_t *, const char *, zip_source_t *, zip_flags_t);
int zip_set_file_compression(zip_t *, zip_uint64_t, zip_int32_t, zip_uint32_t);
int zip_file_set_mtime(zip_t *, zip_uint64_t, time_t, zip_flags_t);

#ifdef __cplusplus
}
#endif

#endif
