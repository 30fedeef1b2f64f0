/*
 * Defines the two global pool pointers and wraps the block and string pools in null-checked calls.
 * Before Init or after Exit, the other calls either do nothing or return null or 0. Init creates
 * whichever pool is missing; if either creation fails, it destroys both, so both pointers end up
 * set or both end up null.
 */
#include "netenginer/node_pool.h"

#include <cstring>

#include "netenginer/block_pool.h"
#include "netenginer/string_pool.h"

BlockPool* g_node_pool = nullptr;
StringPool* g_string_pool = nullptr;

int NodePool_Init() {
  if (g_node_pool && g_string_pool) return 1;
  if (!g_node_pool) g_node_pool = CreateBlockPool(kNodePoolBlockSize, 1, kNodePoolNodesPerChunk);
  if (!g_string_pool) g_string_pool = CreateStringPool(1, kNodePoolStringBase);
  if (g_node_pool && g_string_pool) return 1;
  NodePool_Exit();
  return 0;
}

void NodePool_Exit() {
  g_node_pool = DestroyBlockPool(g_node_pool);
  g_string_pool = DestroyStringPool(g_string_pool);
}

int NodePool_Compact() {
  int released = 0;
  if (g_node_pool) released += BlockPool_Compact(g_node_pool);
  if (g_string_pool) released += StringPool_Compact(g_string_pool);
  return released;
}

void* NodePool_AllocNode() {
  if (!g_node_pool) return nullptr;
  void* node = BlockPool_Alloc(g_node_pool);
  if (node) std::memset(node, 0, kNodePoolBlockSize);
  return node;
}

int NodePool_FreeNode(void* node) {
  if (!node || !g_node_pool) return 0;
  char* name;
  // memcpy reads the name pointer without relying on the block's alignment or type. In a
  // zero-filled node the name is null, and FreeString ignores it.
  std::memcpy(&name, static_cast<uint8_t*>(node) + kNodePoolNameOffset, sizeof name);
  NodePool_FreeString(name);
  BlockPool_Free(g_node_pool, node, 1);
  return 0;
}

char* NodePool_AllocString(size_t n) {
  return g_string_pool ? StringPool_Alloc(g_string_pool, n) : nullptr;
}

char* NodePool_FreeString(char* s) {
  if (s && g_string_pool) StringPool_Free(g_string_pool, s);
  return nullptr;
}
