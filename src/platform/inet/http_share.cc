/*
 * Creates, on first use, one process-wide libcurl share handle that pools cookies, DNS and TLS
 * sessions across transfers, serialised by one mutex per kind of shared data through the lock
 * callbacks. The CA bundle path sits beside it under its own mutex. Cookie clearing goes through a
 * throwaway easy handle attached to the share.
 */
#include "platform/inet/http_share.h"

#include <curl/curl.h>

#include <mutex>

namespace {

struct Share {
  CURLSH* handle = nullptr;
  // Indexed by curl_lock_data, so each kind of shared data has its own mutex.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::mutex ca_lock;
  std::string ca_bundle;
};

// The access mode is ignored: shared reads also take the mutex exclusively.
void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Share*>(user)->locks[data].lock();
}

void Unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Share*>(user)->locks[data].unlock();
}

Share& TheShare() {
  // Transfers may run on pool threads until exit, so the share is never torn down.
  static Share* share = [] {
    curl_global_init(CURL_GLOBAL_ALL);
    auto* s = new Share;
    s->handle = curl_share_init();
    curl_share_setopt(s->handle, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(s->handle, CURLSHOPT_UNLOCKFUNC, Unlock);
    curl_share_setopt(s->handle, CURLSHOPT_USERDATA, s);
    curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return s;
  }();
  return *share;
}

}  // namespace

CURLSH* HttpShare() { return TheShare().handle; }

void HttpSetCaBundle(const std::string& path) {
  Share& s = TheShare();
  std::lock_guard<std::mutex> guard(s.ca_lock);
  s.ca_bundle = path;
}

std::string HttpCaBundle() {
  Share& s = TheShare();
  std::lock_guard<std::mutex> guard(s.ca_lock);
  return s.ca_bundle;
}

void HttpClearCookies() {
  CURL* easy = curl_easy_init();
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, HttpShare());
  // An empty cookie file turns on the cookie engine, which COOKIELIST needs to act on the shared
  // store.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  curl_easy_cleanup(easy);
}
