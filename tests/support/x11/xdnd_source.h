#pragma once
// A drag source of our own over the XDND protocol, as a file manager is: it drops a list of
// local files on whatever X window lies under a point of the screen, on its own connection to
// the server named by DISPLAY. Used on the calling thread only, one drop at a time.
#include <string>
#include <vector>

namespace tess_test {

// Drops `files` (absolute paths, sent as file:// URIs in a text/uri-list) at root point
// (x, y): owns XdndSelection, sends XdndEnter and XdndPosition to the XdndAware window there,
// sends XdndDrop once that window accepts, hands the list over when the target asks for it,
// and waits for XdndFinished. Everything must happen within `timeout_ms`. True when the
// target took the drop; otherwise `error` says which step failed.
bool DropFiles(const std::vector<std::string>& files, int x, int y, int timeout_ms, std::string* error);

// The text/uri-list of `files`, each line "file://" and the percent-encoded path, ended by CRLF.
std::string UriList(const std::vector<std::string>& files);

}  // namespace tess_test
