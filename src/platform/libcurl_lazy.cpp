// libcurl, opened on the first HTTPS request.
// The option-checking macros of curl.h would stand in for the functions
// defined here.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "base/lazy_library.hpp"

// clang-format off
#define QUARVEL_LIBCURL_FUNCTIONS(F) \
  F(void, curl_easy_cleanup, (CURL *a0), (a0)) \
  F(CURL *, curl_easy_init, (), ()) \
  F(CURLcode, curl_easy_perform, (CURL *a0), (a0)) \
  F(const char *, curl_easy_strerror, (CURLcode a0), (a0)) \
  F(void, curl_free, (void *a0), (a0)) \
  F(CURLcode, curl_global_init, (long int a0), (a0)) \
  F(CURLMcode, curl_multi_add_handle, (CURLM *a0, CURL *a1), (a0, a1)) \
  F(CURLMcode, curl_multi_cleanup, (CURLM *a0), (a0)) \
  F(CURLMsg *, curl_multi_info_read, (CURLM *a0, int *a1), (a0, a1)) \
  F(CURLM *, curl_multi_init, (), ()) \
  F(CURLMcode, curl_multi_perform, (CURLM *a0, int *a1), (a0, a1)) \
  F(CURLMcode, curl_multi_poll, (CURLM *a0, struct curl_waitfd *a1, unsigned int a2, int a3, int *a4), (a0, a1, a2, a3, a4)) \
  F(CURLMcode, curl_multi_remove_handle, (CURLM *a0, CURL *a1), (a0, a1)) \
  F(struct curl_slist *, curl_slist_append, (struct curl_slist *a0, const char *a1), (a0, a1)) \
  F(void, curl_slist_free_all, (struct curl_slist *a0), (a0)) \
  F(CURLU *, curl_url, (), ()) \
  F(void, curl_url_cleanup, (CURLU *a0), (a0)) \
  F(CURLUcode, curl_url_get, (CURLU *a0, CURLUPart a1, char **a2, unsigned int a3), (a0, a1, a2, a3)) \
  F(CURLUcode, curl_url_set, (CURLU *a0, CURLUPart a1, const char *a2, unsigned int a3), (a0, a1, a2, a3))
// clang-format on

#define QUARVEL_LIBCURL_LOOKUPS(F) F(curl_easy_setopt) F(curl_easy_getinfo)

QUARVEL_LAZY_LIBRARY_WITH("libcurl.so.4", QUARVEL_LIBCURL_FUNCTIONS, QUARVEL_LIBCURL_LOOKUPS)

// An option's number tells the type of its one value.
extern "C" QUARVEL_LAZY_HIDDEN CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  auto real = QUARVEL_LAZY_CALL(curl_easy_setopt);
  va_list values;
  va_start(values, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real(handle, option, va_arg(values, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = real(handle, option, va_arg(values, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Callback = void (*)();
    code = real(handle, option, va_arg(values, Callback));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = real(handle, option, va_arg(values, curl_off_t));
  } else {
    code = real(handle, option, va_arg(values, void*));
  }
  va_end(values);
  return code;
}

// Every item is read into the place its one pointer names.
extern "C" QUARVEL_LAZY_HIDDEN CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  auto real = QUARVEL_LAZY_CALL(curl_easy_getinfo);
  va_list values;
  va_start(values, info);
  CURLcode code = real(handle, info, va_arg(values, void*));
  va_end(values);
  return code;
}
