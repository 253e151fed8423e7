// libarchive, opened when the updater first unpacks an update.
#include <archive.h>
#include <archive_entry.h>

#include "base/lazy_library.hpp"

// clang-format off
#define QUARVEL_LIBARCHIVE_FUNCTIONS(F) \
  F(mode_t, archive_entry_filetype, (struct archive_entry *a0), (a0)) \
  F(const char *, archive_entry_hardlink, (struct archive_entry *a0), (a0)) \
  F(const char *, archive_entry_pathname, (struct archive_entry *a0), (a0)) \
  F(mode_t, archive_entry_perm, (struct archive_entry *a0), (a0)) \
  F(la_int64_t, archive_entry_size, (struct archive_entry *a0), (a0)) \
  F(int, archive_entry_size_is_set, (struct archive_entry *a0), (a0)) \
  F(const char *, archive_error_string, (struct archive *a0), (a0)) \
  F(int, archive_read_data_block, (struct archive *a0, const void **a1, size_t *a2, la_int64_t *a3), (a0, a1, a2, a3)) \
  F(int, archive_read_free, (struct archive *a0), (a0)) \
  F(struct archive *, archive_read_new, (), ()) \
  F(int, archive_read_next_header, (struct archive *a0, struct archive_entry **a1), (a0, a1)) \
  F(int, archive_read_open_filename, (struct archive *a0, const char *a1, size_t a2), (a0, a1, a2)) \
  F(int, archive_read_support_filter_gzip, (struct archive *a0), (a0)) \
  F(int, archive_read_support_format_tar, (struct archive *a0), (a0))
// clang-format on

QUARVEL_LAZY_LIBRARY("libarchive.so.13", QUARVEL_LIBARCHIVE_FUNCTIONS)
