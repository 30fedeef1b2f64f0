// The rules a certificate gives the generic site module: which links are index pages, content
// pages and pictures, and how to log in.
#pragma once

#include <string>
#include <vector>

namespace tess_site {

struct LoginRule {
  std::string url;         // absolute, or relative to the certificate's site address
  std::string form;        // "%user%" and "%password%" stand for the URL-encoded login
  std::string logged_out;  // a page holding this text looks logged out
};

struct SiteRules {
  std::string site_url;  // Request / Data / WebEntry / Item, attribute URL
  std::vector<std::string> index_patterns;
  std::vector<std::string> content_patterns;
  std::vector<std::string> picture_patterns;
  bool has_login = false;
  LoginRule login;
};

// Reads the rules from the certificate file (UTF-16LE XML). False when the file cannot be read
// or parsed; a certificate without a Rules element gives empty rules.
bool ReadSiteRules(const std::string& path, SiteRules& rules);

// Whether the URL matches any of the shell-glob patterns ("*" also crosses "/").
bool MatchesAny(const std::vector<std::string>& patterns, const std::string& url);

}  // namespace tess_site
