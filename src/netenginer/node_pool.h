#pragma once
// The process-wide node and string pools of the catalogue. Created once when the snap centre
// is created and destroyed at application shutdown; the two pointers are set before any other
// thread uses them and cleared after the last one stopped, so they need no lock. The pools
// themselves are safe to use from the user-interface thread and the snap worker at once.
#include <cstddef>
#include <cstdint>

struct BlockPool;
struct StringPool;

// A catalogue node (VNode) is one block of this size; its name pointer lies at this offset and
// goes back to the string pool when the node is freed. The catalogue checks both with
// static_asserts against its own record.
constexpr int32_t kNodePoolBlockSize = 72;
constexpr size_t kNodePoolNameOffset = sizeof(void*);

constexpr int32_t kNodePoolNodesPerChunk = 8192;
constexpr int32_t kNodePoolStringBase = 128;

extern BlockPool* g_node_pool;
extern StringPool* g_string_pool;

// 1 when both pools exist (a second call keeps the existing ones), 0 when memory runs out.
int NodePool_Init();
// Destroys both pools and leaves both pointers null.
void NodePool_Exit();
// Chunks released by one compaction step of the node pool and of each string class.
int NodePool_Compact();
// One zero-filled node block, or null.
void* NodePool_AllocNode();
// Frees the node's name (when set) and then the node; a null node is ignored. Returns 0.
int NodePool_FreeNode(void* node);
char* NodePool_AllocString(size_t n);
// Returns the string to the process string pool; a null string is ignored. Returns null.
char* NodePool_FreeString(char* s);
