#pragma once
// Two small helpers the registry, the certificates, the URL cache and the page-parser binding
// share: where an engine file name lies, and the short name a task list shows for an entry.
//
// Threads: DisplayNameOfEntry returns a text in storage of the calling thread, valid until
// its next call on that thread; ResolveEnginePath writes to the caller's string. Any thread
// once the application folders are known.
#include <string>
#include <string_view>

// Resolves an engine file name: "*" followed by a name lies in the history folder, any other
// name in the program folder. A backslash in the name is a folder separator. Refuses (false,
// `path` untouched) an empty name, an absolute or drive-style name and any ".." part, so a name
// from a certificate or a site module never reaches outside its folder.
bool ResolveEnginePath(const char* name, std::string* path);

// What the task list shows for an entry, cut to 45 bytes on a character boundary. An "http:" or
// "https:" address (any case) gives the host: from behind its "//" up to a backslash, or else
// up to a "/" (an IPv6 literal with its brackets, a port with its colon). A path
// (holding a ":" or starting with "/"; a "/" path loses its trailing "/" first) gives what
// follows its last backslash or "/" when that is not empty, or else what stands before the ":"
// ("/" for the root). Other texts come back as they are. A user and password written into an
// address ("scheme://user:pw@host") are left out first.
const char* DisplayNameOfEntry(const char* text);

// The name of a task's result folder inside the download folder, made from the host part of its
// label: one path component, with every separator (and NUL) turned into "_". False, `name`
// untouched, when that leaves "", "." or "..".
bool ResultFolderName(std::string_view host, std::string* name);
