#pragma once
// What a downloaded file is, told by its first bytes: a picture of a type the program shows, a
// picture of a type it does not show, or a web page sent in a picture's place; and the suffix
// the file is stored under. The bytes decide; the address's suffix and the Content-Type are
// witnesses only where the bytes cannot tell (a TGA or WBMP picture opens with no signature).
//
// Threads: any.
#include <string>
#include <string_view>

struct DownloadType {
  bool decided = false;  // false: the head shown is too short to tell
  std::string suffix;    // the suffix the file is stored under, its "." included; empty: the
                         // address's own, or none when the address has none
  std::string refusal;   // why the file is not stored; empty when it is
  bool by_bytes = false;  // the bytes themselves name a picture type (a signature, an SVG
                          // root), not the address or the Content-Type
};

// Judges the first bytes `head` of the body of `url`, which came with the Content-Type
// `content_type` (empty: none). `whole` says that no more bytes will be shown: the head is the
// whole body, or as much of it as the judgement may wait for; the answer is then decided.
DownloadType JudgeDownloadType(std::string_view url, std::string_view head,
                               std::string_view content_type, bool whole);
