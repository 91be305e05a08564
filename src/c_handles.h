#pragma once

#include <curl/curl.h>
#include <dirent.h>
#include <locale.h>
#include <openssl/evp.h>

#include <memory>
#include <type_traits>

namespace tavrin {

// Frees a handle with its own library's call.
template <auto release>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const {
    release(handle);
  }
};

// Every C library handle the tools hold is owned by one of these: movable, never copied.
using CurlHandle = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, FreeWith<curl_multi_cleanup>>;
using ParsedUrl = std::unique_ptr<CURLU, FreeWith<curl_url_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>>;
// A text libcurl allocated and gave back, such as a part of a parsed URL.
using CurlString = std::unique_ptr<char, FreeWith<curl_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, FreeWith<EVP_CIPHER_CTX_free>>;
using LocaleHandle = std::unique_ptr<std::remove_pointer_t<locale_t>, FreeWith<freelocale>>;
using DirHandle = std::unique_ptr<DIR, FreeWith<closedir>>;

}  // namespace tavrin
