#pragma once
// Packing snaps into hidden-snap containers and restoring them; the lock, encrypt and hide
// commands themselves are members of CSnapCenter. User-interface thread.
#include <vector>

struct VNode;

// Writes a container for each of the n snaps under `owner` ("user@password"); a snap that
// could not be written becomes null in the array; each written one gets a hidden cover.
// Returns the number written.
int MapFile_WriteAll(const char* owner, VNode** snaps, int n);
// Restores the containers of `group` (null: every group) that open under `owner`; the new
// groups and snaps go to `restored`. Returns the number of snaps restored.
int MapFile_RestoreAll(const char* group, const char* owner, std::vector<VNode*>* restored);
