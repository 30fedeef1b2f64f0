#pragma once
// Splitting a URL into scheme, user, password, host, port and path. Only the authority (the
// text before the first "/", "?" or "#" after the scheme) can hold a user, a password and a
// port, so an "@" or ":" in a path or query never changes the host a request goes to.
// Schemes compare without regard to case.
//
// Threads: plain functions, any thread.
#include <cstdint>
#include <string>

struct UrlParts {
  std::string scheme;  // "http" when the URL names none
  std::string user;
  std::string password;
  std::string host;         // an IPv6 literal without its brackets
  std::uint32_t port = 80;  // 0 when the URL's port is not a number in 1..65535
  std::string path;         // "/" when the URL has none
};

UrlParts SplitUrl(const std::string& url);

// The host of a URL; empty when it is longer than 127 characters.
std::string UrlHostOf(const std::string& url);

// The URL without its query, fragment, user and password: what may be shown or logged of an
// address that can carry login data.
std::string UrlForDisplay(const std::string& url);

// The URL with any user and password before its host left out.
std::string UrlWithoutUserInfo(const std::string& url);

// The host as it is written in a URL: an IPv6 literal in brackets, any other host as it is.
std::string HostForUrl(const std::string& host);

// True when the scheme is `name`, compared without regard to case.
bool SchemeIs(const std::string& scheme, const char* name);
