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

// A pattern is a shell glob over a link in its normal form ("*" also crosses "/"); "%site%" in
// it stands for the scheme and host (with any port) of the address the task was given.
struct SiteRules {
  std::string site_url;  // Request / Data / WebEntry / Item, attribute URL
  std::vector<std::string> index_patterns;
  std::vector<std::string> content_patterns;
  std::vector<std::string> picture_patterns;
  // Picture patterns with Types="shown": they take a link only when its extension names a
  // picture type the program shows (and the user's choice of types takes).
  std::vector<std::string> typed_picture_patterns;
  // Pages followed at most this many links away from the task's page; -1: no bound.
  int depth = -1;
  bool has_login = false;
  LoginRule login;
};

// Reads the rules from the certificate file (UTF-16LE XML). False when the file cannot be read
// or parsed; a certificate without a Rules element gives empty rules.
bool ReadSiteRules(const std::string& path, SiteRules& rules);

// Whether the URL (in normal form) matches any of the patterns, "%site%" standing for `site`.
bool MatchesAny(const std::vector<std::string>& patterns, const std::string& url,
                const std::string& site);

// Every `from` in the text made `to`.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to);

// The scheme and host (with any port) of a URL in normal form; empty when it has none.
std::string SiteOf(const std::string& url);

}  // namespace tess_site
