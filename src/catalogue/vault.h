#pragma once
// Vault folders: the hidden folder beside a source into which locking and encrypting move it,
// and the one in the data folder that keeps the hidden-snap containers. Nothing here protects
// data; it only puts it out of sight.
//
// Threads: the user-interface thread. Returned texts live in storage of the calling thread
// until its next call of the same function.
#include <string>

extern const char kVaultFolderName[];  // "[({+})].{2559a1f2-21d7-11d4-bdaf-00c04f60b9f0}"
extern const char kVaultInnerName[];   // "($=-=$).."

// True for a path inside a vault (it holds "[({+})].{" and "($=-=$)").
bool IsVaultPath(const char* path);
// The inner folder of the vault beside `path` (created with the vault when missing), or null.
const char* Vault_FolderBeside(const char* path);
// Where `path` goes when locked: its file name inside the vault's inner folder. Null for a path
// without a '/' or with nothing after its last one, and when the vault cannot be made.
const char* Vault_PathFor(const char* path, char* buffer, size_t size);
// The same place as a path only: the vault is neither made nor looked at. Empty for a path
// without a '/' or with nothing after its last one.
std::string Vault_PlaceFor(const char* path);
// Puts the file or folder at `path` into the vault beside it (into = 1) or takes it back out
// (into = 0); an existing target is never overwritten. Returns 0, -1 when `path` names no
// file, -2 when there is no vault, -3 when the rename itself failed.
int Vault_Move(const char* path, int into);
// The same under the scrambled name of path.
int Vault_MoveScrambled(const char* path, int into, const char* user, const char* password);
// "<+*[P below its mount point, without its first '/']*+>" (on the root file system P without
// its first character), RC4 under user + password, base64 with '-' for '/'. A disk found at
// another mount point so keeps the names of its sources.
std::string Vault_ScrambledName(const char* path, const char* user, const char* password);
// The vault of DataFolder() (created when missing), or null without a data folder.
const char* Vault_DataFolder();
