/* The calls between the engine and its plug-ins: the page parser ("Parser.so" in the program
 * folder) and the site modules (a ".so" beside each certificate in the module folder).
 *
 * A plug-in exports one C function that returns its table of operations; slot k of the table is
 * the operation with ordinal k, and a missing operation is a null slot. Plug-ins link nothing of
 * the program: everything they use of it comes through this header.
 *
 * Threads: the engine serialises every call into the parser with one lock; a site module is
 * called from the search loop's thread only. */
#ifndef TESSARYN_PLUGIN_H
#define TESSARYN_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TESS_PLUGIN_ABI 2

/* A list of narrow (UTF-8) strings owned by the caller; the plug-in appends copies. */
typedef struct TessStrList {
  void* impl;
  void (*append)(void* impl, const char* text);
  size_t (*count)(void* impl);
  const char* (*at)(void* impl, size_t index);
} TessStrList;

/* Job kinds a site module hands back for the links it found (high half: the job, low half: the
 * module's sub-kind; 1 marks a new content page that runs before the others). */
#define TESS_JOB_STARTPAGE 0x13830000u
#define TESS_JOB_INDEXPAGE 0x14840000u
#define TESS_JOB_CONTENTPAGE 0x15850000u
#define TESS_JOB_DOWNLOAD 0x16860000u
#define TESS_JOB_LOGIN 0x17870000u

/* Picture-type filter passed to ParsePage: the bottom panel's first, second and third format
 * choices, or every picture type. */
#define TESS_PICTURES_JPEG 0x10000001u
#define TESS_PICTURES_GIF 0x10000002u
#define TESS_PICTURES_PNG 0x10000003u
#define TESS_PICTURES_ALL 0x100000FFu

/* Kinds of the host's link callback. */
#define TESS_LINK_EXPAND_RULE 0xE0020003u
#define TESS_LINK_RULE_PATTERN 0xE0020005u

/* What a folder reads as through the local-folder transport. */
#define TESS_DIRECTORY_TEXT "<Directory>"

/* ---- Page parser ---------------------------------------------------------------------- */

/* Selector sets for GetList: which element attributes Pick collects. */
#define TESS_PICK_LINKS 1    /* a@href, area@href, frame@src, iframe@src */
#define TESS_PICK_PICTURES 2 /* img@src, img@srcset, source@srcset, input@src */

/* A URL pattern with its option word. */
typedef struct TessPattern {
  const char* text;
  int option;
} TessPattern;

typedef struct TessPatternList {
  const TessPattern* items;
  size_t count;
} TessPatternList;

/* lists[0] holds the patterns to try in order; lists[1] and lists[2] hold options for the
 * whole set. */
typedef struct TessPatternSet {
  TessPatternList lists[3];
} TessPatternSet;

typedef struct TessParserOps {
  int (*init)(int capacity);                                 /* 1 */
  void (*exit)(void);                                        /* 2 */
  int (*check)(intptr_t base_url);                           /* 3: >= 0 lets Pick run */
  void (*info)(char* buffer256);                             /* 4 */
  void (*get_list)(intptr_t selector_set, TessStrList* out); /* 5: "tag@attribute" texts */
  /* 6: a = page text (NUL-terminated), c = base URL, selectors from get_list, d = the
   * TessStrList* that receives absolute URLs, e = the most URLs to add (0: no limit). */
  void (*pick)(intptr_t a, intptr_t c, TessStrList* selectors, intptr_t d, intptr_t e);
  intptr_t (*op7)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t); /* 7 */
  int (*match)(const TessPatternSet* set, const char* url); /* 8: index, or -1 */
  void (*op9)(void);                                          /* 9 */
  void (*pick_a)(intptr_t a, intptr_t c, TessStrList* list, intptr_t d, intptr_t e,
                 intptr_t f);                                 /* 10 */
  void (*pick_b)(intptr_t a, intptr_t c, TessStrList* list, intptr_t d, intptr_t e,
                 intptr_t f);                                 /* 11 */
  /* 12: pick (6) from a page whose response came with the Content-Type header value
   * `content_type` (null: none). A charset it names decides how the page's bytes are read,
   * after a UTF-8 byte-order mark and before the page's own <meta>. May be null; the engine
   * then picks with 6. */
  void (*pick_typed)(intptr_t a, intptr_t c, TessStrList* selectors, intptr_t d, intptr_t e,
                     const char* content_type);
} TessParserOps;

typedef const TessParserOps* (*TessParserEntry)(int abi);
#define TESS_PARSER_ENTRY "tess_parser_ops"

/* ---- Site modules --------------------------------------------------------------------- */

/* The host services a site module receives through SetHost. */
typedef void (*TessPickerFn)(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);
typedef intptr_t (*TessParserCallFn)(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                                     intptr_t f);
typedef int (*TessSwapStoresFn)(void* a, void* b, void* c, void* d);
typedef void (*TessLinkCallbackFn)(void* context, uint32_t kind, void* rule);
typedef void (*TessPickFn)(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e,
                           intptr_t f);
/* A text object of the module's that the host can assign to. */
typedef struct TessString {
  void* impl;
  void (*assign)(void* impl, const char* text);
} TessString;
typedef void (*TessAssignStringFn)(const char* text, TessString* string);
/* Lists the folder's files whose extension occurs in the filter held by record's first string
 * (a run of "*.ext:" patterns), then its sub-folders; both as full paths. */
typedef void (*TessListFolderFn)(const char* folder, TessStrList* record, TessStrList* files,
                                 TessStrList* folders);

typedef struct TessHostTable {
  TessPickFn pick_a;
  TessAssignStringFn assign_string;
  TessPickFn pick_b;
  TessListFolderFn list_folder;
  void* reserved;
} TessHostTable;

/* Counters of a running search, as the engine keeps them (72 bytes). */
typedef struct TessSearchCounters {
  uint32_t words[18];
} TessSearchCounters;

/* What a site module hears after each job ends. */
typedef struct TessJobStatus {
  uint32_t ok; /* 1 when the job fetched something */
  uint32_t unused[3];
  void* payload; /* the search's 504-byte task payload */
  void* options; /* the job's 32 option bytes */
} TessJobStatus;

typedef struct TessSiteOps {
  void (*init)(const char* certificate_path); /* 1 */
  void (*set_host)(TessPickerFn picker, TessParserCallFn parser_call,
                   TessSwapStoresFn swap_stores, TessSwapStoresFn swap_back,
                   TessLinkCallbackFn link_callback, void* reserved,
                   const TessHostTable* table); /* 2 */
  void (*set_caches)(void* datacache, void* deferred_datacache, void* hrefcache,
                     void* deferred_hrefcache, uint8_t history_filter); /* 3 */
  void (*parse_page)(const char* page_url, const char* page_text, uint32_t page_kind,
                     int site_index, TessStrList* list1, uint32_t* kind1, TessStrList* list2,
                     uint32_t* kind2, TessStrList* list3, uint32_t* kind3,
                     TessStrList* downloads, uint32_t picture_filter,
                     TessSearchCounters* counters); /* 4 */
  /* 5: returns 1 and appends the login URL and the form data when a login is to be made. */
  int (*login_request)(const char* user, const char* password, TessStrList* out,
                       uint32_t* out_word);
  int (*need_login)(const char* user, const char* page_text); /* 6: 0 = looks logged out */
  void (*reserved7)(void);                                   /* 7 */
  void (*reserved8)(void);                                   /* 8 */
  /* 9: start_url is null for a batch task; limits points at {minimum size, maximum size}. */
  void (*start_url)(void* context, const char* start_url, int step, void* payload,
                    uint32_t* limits);
  int (*job_status)(void* context, int step, const TessJobStatus* status); /* 10: 0 = clear queue */
} TessSiteOps;

typedef const TessSiteOps* (*TessSiteEntry)(int abi);
#define TESS_SITE_ENTRY "tess_site_ops"

#ifdef __cplusplus
}
#endif

#endif
