#pragma once
// Packing snaps into hidden-snap containers and restoring them; the lock, encrypt and hide
// commands themselves are members of CSnapCenter. User-interface thread.
#include <vector>

struct VFile;
struct VNode;

// Puts a locked or ready snap's state right from where its source really lies: a lock or
// unlock cut short between the move and the header write leaves the two disagreeing. A source
// found in neither place (a drive not mounted) or in both changes nothing.
void SnapSettleLock(VFile* catalogue);

// Packs each of the n snaps into its own container keyed by `owner` ("user@password") and adds
// a hidden cover per container written. Snaps that failed are nulled in the array, so the
// caller removes only those that were packed. Returns how many were packed.
int MapFile_WriteAll(const char* owner, VNode** snaps, int n);
// Restores the containers of `group` (null: every group) that open under `owner`; the new
// groups and snaps go to `restored`. Returns the number of snaps restored.
int MapFile_RestoreAll(const char* group, const char* owner, std::vector<VNode*>* restored);
