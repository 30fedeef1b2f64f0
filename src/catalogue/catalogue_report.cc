/*
 * Draws a text report of a catalogue subtree and writes it to a file in one atomic step.
 * VFile_ReportWidth first measures the widest indented name so that the size and date columns line
 * up; Reporter then walks the tree depth first and builds one line per node into a single string.
 * Progress is ticked for each node reported, and a cancel stops the walk and leaves the file
 * unwritten. Columns are counted with ReportTextWidth, so the box glyphs and CJK names count as
 * two columns each.
 */
#include "catalogue/catalogue_report.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "catalogue/catalogue_date.h"
#include "catalogue/catalogue_file.h"
#include "platform/os/atomic_file.h"

namespace {

// Each prefix piece takes six columns under ReportTextWidth: a box glyph counts two, so the bar
// plus four spaces is 6 and the three-glyph tee is 6, the same as the six blanks.
constexpr char kBar[] = "\u2502    ";    // ancestor with a later sibling
constexpr char kBlank[] = "      ";       // ancestor without one
constexpr char kTee[] = "\u251c\u2500\u2500";   // node with a later sibling
constexpr char kCorner[] = "\u2514\u2500\u2500";  // last node

// Removed siblings stay in the list but must not be drawn or change which glyph a node gets.
const VNode* NextShown(const VNode* node) {
  for (const VNode* n = node->next; n; n = n->next) {
    if (n->kind != VNODE_REMOVED) return n;
  }
  return nullptr;
}

// Only later folder nodes count here; snaps and files do not.
bool LaterFolder(const VNode* node) {
  for (const VNode* n = NextShown(node); n; n = NextShown(n)) {
    if (n->kind == VNODE_FOLDER) return true;
  }
  return false;
}

// Does nothing when the line already reaches column, so a long name pushes its column further
// right instead of being cut.
void PadTo(std::string* line, int* width, int column) {
  if (*width < column) {
    line->append(static_cast<size_t>(column - *width), ' ');
    *width = column;
  }
}

// catalogue resolves path lines, flags picks the line kinds and columns, width is the column base
// from VFile_ReportWidth, and out gathers the whole report.
struct Reporter {
  const VFile* catalogue;
  uint32_t flags;
  int width;
  std::string out;
  bool on(uint32_t bit) const { return (flags & bit) != 0; }

  void Line(const VNode* node, int depth) {
    bool folder = node->kind == VNODE_SNAP || node->kind == VNODE_FOLDER;
    bool file = node->kind == VNODE_FILE;
    bool folder_line = folder && on(REPORT_DIR);
    bool file_line = file && on(REPORT_FILE);
    bool dirpath_line = folder && on(REPORT_DIRPATH);
    bool filepath_line = file && on(REPORT_FILEPATH);
    std::string line;
    int used = 0;
    // The tree prefix is drawn only when folder lines are on; with only file lines, names are
    // written flush left.
    if ((folder_line || file_line) && on(REPORT_DIR) && depth > 0) {
      // One piece per ancestor from the parent up to, but not counting, the walk's top node: a bar
      // where that ancestor still has a later shown sibling, a blank where it has none.
      for (int up = depth - 1; up >= 1; --up) {
        const VNode* ancestor = VNode_Ancestor(const_cast<VNode*>(node), up);
        line += NextShown(ancestor) ? kBar : kBlank;
        used += 6;
      }
      // With file lines off, the later siblings drawn are only folders, so a node followed only by
      // files is drawn as the last one with a corner.
      bool tee = NextShown(node) && (on(REPORT_FILE) || LaterFolder(node));
      line += tee ? kTee : kCorner;
      used += 6;
    }
    if (folder_line || file_line) {
      line += node->name ? node->name : "";
      used += ReportTextWidth(node->name);
    }
    // A path line replaces the whole line, including any prefix and name, and its width is
    // measured again from the start.
    if (dirpath_line || filepath_line) {
      const char* path = VFile_NodePath(catalogue, node);
      line = path ? path : "";
      used = ReportTextWidth(path);
    }
    // Size and date columns only ever follow a file's name line, never a path line alone.
    if (file_line) {
      char number[64];
      if (on(REPORT_SIZE)) {
        PadTo(&line, &used, width + 21);
        // Size is shown in MiB with two decimals; adding 0.005 before formatting raises the shown
        // figure by up to one hundredth.
        int n = std::snprintf(number, sizeof number, "%.2f", static_cast<double>(node->size) / 1048576.0 + 0.005);
        line.append(number, static_cast<size_t>(n));
        used += n;
      }
      if (on(REPORT_TIME)) {
        // The date column follows the size column at a 16-column offset, or takes the size
        // column's place when sizes are off.
        PadTo(&line, &used, width + (on(REPORT_SIZE) ? 37 : 21));
        line += FormatUnixTime(node->time);
      }
    }
    // A node that yields no kind of line adds nothing to the report, not even an empty line.
    if (folder_line || file_line || dirpath_line || filepath_line) out += line + "\r\n";
  }

  // Recursive pre-order: the node's line comes before its children's. Cancel is checked before
  // each node and between children, so a cancelled walk stops early.
  void Walk(const VNode* node, int depth) {
    if (VFile_Cancelled()) return;
    Line(node, depth);
    // One tick per reported node; the run was begun with the catalogue's record count as its
    // total.
    VFile_ProgressTick(const_cast<VNode*>(node), false);
    for (const VNode* c = node->child; c && !VFile_Cancelled(); c = c->next) {
      if (c->kind != VNODE_REMOVED) Walk(c, depth + 1);
    }
  }
};

}  // namespace

// Continuation bytes (10xxxxxx) are skipped; each lead or ASCII byte adds 1, or 2 when it starts a
// three- or four-byte character. "ab├" gives 1 + 1 + 2 = 4.
int ReportTextWidth(const char* text) {
  if (!text) return 0;
  int width = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // Skipping continuation bytes means each character is counted once, at its lead byte.
    if ((*p & 0xC0) == 0x80) continue;
    width += *p >= 0xE0 ? 2 : 1;
  }
  return width;
}

int VFile_ReportWidth(VNode* node) {
  if (!node) return 0;
  // Example: a top node "Docs" gives 4 + 4 = 8; a child "a.txt" at depth 1 gives 5 + 5 = 10, so
  // the width becomes 10.
  int width = ReportTextWidth(node->name) + 4;
  auto enter = [](const VNode* n) { return n->kind != VNODE_REMOVED; };
  // The enter test keeps the walk out of removed subtrees; the check below also skips a removed
  // node itself.
  for (VNode* n = VNode_NextPreOrder(node, node, enter); n; n = VNode_NextPreOrder(n, node, enter)) {
    if (n->kind == VNODE_REMOVED) continue;
    // VNode_DepthBelow counts levels from the top node, so a direct child adds 5 columns and a
    // grandchild 10.
    width = std::max(width, ReportTextWidth(n->name) + 5 * VNode_DepthBelow(n, node));
  }
  return width;
}

// The node must lie under a snap that holds its catalogue; that catalogue resolves the paths and
// sets the progress total.
int VFile_Report(VNode* node, const char* path, const ReportSpec& spec) {
  VNode* snap = VNode_SnapOf(node);
  if (!snap || !snap->file || !path) return -1;
  Reporter r{snap->file, spec.flags, VFile_ReportWidth(node), {}};
  VFile_ProgressBegin(snap->file->records);
  r.Walk(node, 0);
  VFile_ProgressEnd();
  // A cancelled report writes nothing, and any file already at path is left untouched.
  if (VFile_Cancelled()) return -1;
  // The whole report goes out in one atomic write, so a failure never leaves a partial file at
  // path.
  return tess::WriteFileAtomic(path, r.out) ? 0 : -1;
}
