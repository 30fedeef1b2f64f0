#pragma once
// A page as the parser and the site modules read it: zero-terminated narrow text. A page sent
// in UTF-16 (told by its byte-order mark, or else by the charset its Content-Type names, as
// browsers tell it) holds zero bytes all through and is turned into UTF-8 first.
//
// Threads: any.
#include <string>
#include <string_view>

// The UTF-8 text of `page` when it is a UTF-16 page, its Content-Type `content_type` then made
// to name UTF-8; false, and both left as they are, for any other page.
bool Utf16PageToUtf8(std::string_view page, std::string* text, std::string* content_type);
