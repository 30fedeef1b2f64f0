#pragma once
// What the snap worker (or any thread but the user-interface thread) tells the snap tree: a
// SnapTreeEvent (a TreeUserEvent with what it owns) posted with WM_TREE_EVENT to the tree's
// window, handled and freed by the tree on the user-interface thread. The event owns what it
// carries (texts are copies), so a post dropped because the window is gone frees it whole.
// The worker never writes the upper tree or a node's kind: the events carry those changes.
// `pointer` holds the node.
#include <cstdint>
#include <string>
#include <vector>

#include "netenginer/types.h"

struct VNode;

enum TreeEventType : uint32_t {
  TREE_EVENT_SHOW_LIST = 2,       // the selected node's file list changed
  TREE_EVENT_DUPLICATES_DONE = 3,  // integer: the number found
  TREE_EVENT_REFRESH_THUMBS = 4,
  TREE_EVENT_CONVERT_DONE = 5,     // integer: the number converted
  TREE_EVENT_STATUS = 7,           // text: the new status
  TREE_EVENT_BEGIN_LOAD = 8,       // a job starts filling the node
  TREE_EVENT_LOADING = 9,          // integer: percent
  TREE_EVENT_END_LOAD = 10,        // items: the node's new folders
  TREE_EVENT_PUSH = 11,            // a push from the worker: code, argument, node or text
  TREE_EVENT_NODE_FREED = 12,      // a delete job freed the node (the pointer is only a name)
  TREE_EVENT_RECOUNT = 13,         // a job asked for the tree's counts to be made again
  TREE_EVENT_GALLERY = 14,         // a job asked for the node's gallery entry to be refreshed
};

// One tree item to make under the loaded node: its node, the index of its parent among the
// items before it (-1: the loaded node itself) and its name.
struct TreeItemSeed {
  VNode* node = nullptr;
  int parent = -1;
  std::string name;
};

struct SnapTreeEvent : TreeUserEvent {
  VNode* node() const { return reinterpret_cast<VNode*>(pointer); }
  std::string text;
  int code = 0;              // TREE_EVENT_PUSH
  uintptr_t argument = 0;    // TREE_EVENT_PUSH
  // The end of a job: the kind the node had before it, given back by the tree's thread, which
  // then ends the job (until then the node and what the job read stay busy).
  bool ends_job = false;
  uint8_t kind_before = 0;
  std::vector<TreeItemSeed> items;
};
