#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/plugin_host.h"

namespace {

using tess_test::ParserOps;
using tess_test::TestStrList;

std::vector<std::string> Pick(const std::string& html, intptr_t selectors, const char* base,
                              intptr_t most = 0, const char* content_type = nullptr) {
  TestStrList out;
  tess_test::HostPickerTyped(reinterpret_cast<intptr_t>(html.c_str()), selectors,
                             reinterpret_cast<intptr_t>(base),
                             reinterpret_cast<intptr_t>(&out.view), most, content_type);
  return out.items;
}

// The one address a page of a single <a href> gives.
std::string PickOne(const std::string& html, const char* base, const char* content_type = nullptr) {
  std::vector<std::string> got = Pick(html, TESS_PICK_LINKS, base, 0, content_type);
  return got.size() == 1 ? got[0] : "<" + std::to_string(got.size()) + " links>";
}

// Every byte as "%XX".
std::string Escaped(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += {'%', kHex[c >> 4], kHex[c & 15]};
  return out;
}

// Bytes read as Latin-1, in UTF-8.
std::string Latin1(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST(PageParser, EveryOrdinalIsBoundAndOnlyOurAbiIsServed) {
  const TessParserOps* ops = ParserOps();
  ASSERT_NE(ops, nullptr);
  const void* const slots[] = {
      reinterpret_cast<const void*>(ops->init),   reinterpret_cast<const void*>(ops->exit),
      reinterpret_cast<const void*>(ops->check),  reinterpret_cast<const void*>(ops->info),
      reinterpret_cast<const void*>(ops->get_list), reinterpret_cast<const void*>(ops->pick),
      reinterpret_cast<const void*>(ops->op7),    reinterpret_cast<const void*>(ops->match),
      reinterpret_cast<const void*>(ops->op9),    reinterpret_cast<const void*>(ops->pick_a),
      reinterpret_cast<const void*>(ops->pick_b), reinterpret_cast<const void*>(ops->pick_typed)};
  for (const void* slot : slots) EXPECT_NE(slot, nullptr);
  tess_test::LoadedPlugin parser(TESS_TEST_PARSER);
  auto entry = reinterpret_cast<TessParserEntry>(parser.Symbol(TESS_PARSER_ENTRY));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(TESS_PLUGIN_ABI + 1), nullptr);
  char info[256] = {};
  ops->info(info);
  EXPECT_NE(std::string(info).find("page parser"), std::string::npos);
}

TEST(PageParser, LinksResolveAgainstThePageAndItsBaseInDocumentOrder) {
  const std::string page =
      "<html><head><title>x</title></head><body>"
      "<A HREF='list-2.html#top'>next</A> <a href=\"/album-7.html\">album</a>"
      "<a href='javascript:void(0)'>js</a><a href='mailto:x@y'>m</a><a href='#'>self</a>"
      "<a href=' pictures/a%20b.jpg '>pic</a><a href='list-2.html'>again</a>"
      "<iframe src='http://other.test/frame.html'></iframe><area href='map.html'>"
      "<p><a href='deep/one.html'>unclosed<div><a href='../up.html'>up</a></body></html>";
  EXPECT_EQ(Pick(page, TESS_PICK_LINKS, "http://127.0.0.1:8080/gallery/index.html"),
            (std::vector<std::string>{"http://127.0.0.1:8080/gallery/list-2.html",
                                      "http://127.0.0.1:8080/album-7.html",
                                      "http://127.0.0.1:8080/gallery/pictures/a%20b.jpg",
                                      "http://other.test/frame.html",
                                      "http://127.0.0.1:8080/gallery/map.html",
                                      "http://127.0.0.1:8080/gallery/deep/one.html",
                                      "http://127.0.0.1:8080/up.html"}));

  const std::string with_base =
      "<html><head><base href='http://cdn.test/img/'></head>"
      "<body><img src='1.jpg'><img SRC='2.png'><a href='3.html'>x</a></body></html>";
  EXPECT_EQ(Pick(with_base, TESS_PICK_PICTURES, "http://site.test/a/b.html"),
            (std::vector<std::string>{"http://cdn.test/img/1.jpg", "http://cdn.test/img/2.png"}));
}

// Every candidate of an image's srcset is a picture, read as browsers read the list: URLs end
// at a blank and keep their inner commas, descriptors end at a comma outside parentheses, and
// a candidate a browser refuses for its descriptors is not asked for.
TEST(PageParser, EveryCandidateOfASrcsetIsAPicture) {
  struct Case {
    const char* srcset;
    std::vector<std::string> names;  // under http://h.test/g/
  } const cases[] = {
      {"a.jpg 1x, b.jpg 2x", {"a.jpg", "b.jpg"}},
      {"a.jpg 480w,b.jpg 800w", {"a.jpg", "b.jpg"}},
      {"a.jpg, b.jpg", {"a.jpg", "b.jpg"}},
      {"a.jpg,,, b.jpg 2x", {"a.jpg", "b.jpg"}},
      {"a,b.jpg 1x", {"a,b.jpg"}},
      {"a.jpg,b.jpg", {"a.jpg,b.jpg"}},
      {" \t\n a.jpg\t2x\r,\n b.jpg  ", {"a.jpg", "b.jpg"}},
      {",a.jpg", {"a.jpg"}},
      {"", {}},
      {"a.jpg?w=1&amp;h=2 1.5x", {"a.jpg?w=1&h=2"}},
      {"data:image/png;base64,iVBOR 1x, b.jpg 2x", {"b.jpg"}},
      {"a.jpg (1x, 2x), b.jpg", {"b.jpg"}},
      {"a.jpg 1x 2x, b.jpg 100w 2x, c.jpg 100w 200w, d.jpg 100w 50h, e.jpg 50h, f.jpg 2x 50h", {"d.jpg"}},
      {"a.jpg 0w, b.jpg 000w, c.jpg 100h 100w 1h, d.jpg 0100w 01h, e.jpg 100w 0h", {"d.jpg"}},
      {"a.jpg -1x, b.jpg -0x, c.jpg 0x, d.jpg .5x, e.jpg 1.x, f.jpg 1e1x, g.jpg 1e+x, h.jpg 2.5E-1x",
       {"b.jpg", "c.jpg", "d.jpg", "f.jpg", "h.jpg"}},
      {"a.jpg 2X, b.jpg 2, c.jpg big, d.jpg x, e.jpg 2xx, f.jpg 1.5w", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> urls;
    for (const std::string& name : c.names) urls.push_back("http://h.test/g/" + name);
    EXPECT_EQ(Pick(std::string("<html><body><img srcset=\"") + c.srcset + "\"></body></html>", TESS_PICK_PICTURES,
                   "http://h.test/g/index.html"),
              urls)
        << c.srcset;
  }

  // A <picture>'s sources and its <img>, in document order; an address once; a video's
  // sources are no pictures, and a srcset is no link.
  const std::string page =
      "<picture><source srcset='big.webp 2x, mid.webp' type='image/webp'>"
      "<img src='small.jpg' srcset='small.jpg 1x, mid.jpg 1.5x'></picture>"
      "<video><source src='clip.mp4'></video><a srcset='no.jpg' href='a.html'>a</a>";
  EXPECT_EQ(Pick(page, TESS_PICK_PICTURES, "http://h.test/g/"),
            (std::vector<std::string>{"http://h.test/g/big.webp", "http://h.test/g/mid.webp",
                                      "http://h.test/g/small.jpg", "http://h.test/g/mid.jpg"}));
  EXPECT_EQ(Pick(page, TESS_PICK_LINKS, "http://h.test/g/"), std::vector<std::string>{"http://h.test/g/a.html"});
  EXPECT_EQ(Pick(page, TESS_PICK_PICTURES, "http://h.test/g/", 1), std::vector<std::string>{"http://h.test/g/big.webp"})
      << "a bound on the links holds inside a srcset";
}

// A page that links one picture under several spellings gives it once, as it first wrote it;
// another picture stays another link.
TEST(PageParser, SpellingsOfOneAddressOnAPageAreOneLinkAsFirstWritten) {
  const std::string page =
      "<img src='HTTP://Pics.Test:80/a%2Db.jpg'><img src='http://pics.test/a-b.jpg'>"
      "<img src='//pics.test:/x/../a%2db.jpg'><img src='http://pics.test/A-b.jpg'>"
      "<img src='/p/./%7Eann/1.jpg'><img src='/p/~ann/1.jpg'>";
  EXPECT_EQ(Pick(page, TESS_PICK_PICTURES, "http://pics.test/g/index.html"),
            (std::vector<std::string>{"HTTP://Pics.Test:80/a%2Db.jpg", "http://pics.test/A-b.jpg",
                                      "http://pics.test/p/%7Eann/1.jpg"}));
}

// Links as pages really write them: raw UTF-8 and blanks, escapes that must stay escapes,
// dot segments, protocol-relative and query-only links.
TEST(PageParser, LinksAreEscapedAsBrowsersAskForThemAndKeepTheirEscapes) {
  struct Case {
    const char* link;
    const char* url;
  } const cases[] = {
      {"../img/inline/caf\xC3\xA9-cr\xC3\xA8me.png",
       "http://h.test/gallery/img/inline/caf%C3%A9-cr%C3%A8me.png"},
      {"pictures/two words.jpg", "http://h.test/gallery/album/pictures/two%20words.jpg"},
      {"pictures/a%2Fb.jpg", "http://h.test/gallery/album/pictures/a%2Fb.jpg"},
      {"pictures/%E5%9B%BE.jpg", "http://h.test/gallery/album/pictures/%E5%9B%BE.jpg"},
      {"pic\ntures/c.jpg", "http://h.test/gallery/album/pictures/c.jpg"},
      {"//cdn.test/x/../y.jpg?q=a b#top", "http://cdn.test/y.jpg?q=a%20b"},
      {"./../../up/./z.jpg", "http://h.test/up/z.jpg"},
      {"?page=2", "http://h.test/gallery/album/index.html?page=2"},
      {"/show.php?id=1001&amp;size=full", "http://h.test/show.php?id=1001&size=full"},
  };
  for (const Case& c : cases) {
    std::string page = std::string("<html><body><p><img src=\"") + c.link + "\"></body></html>";
    EXPECT_EQ(Pick(page, TESS_PICK_PICTURES, "http://h.test/gallery/album/index.html"),
              std::vector<std::string>{c.url})
        << c.link;
  }
  // A page address with raw bytes is escaped before links resolve against it.
  EXPECT_EQ(Pick("<a href='b.html'>b</a>", TESS_PICK_LINKS, "http://h.test/\xC3\xA9t\xC3\xA9 x/a.html"),
            std::vector<std::string>{"http://h.test/%C3%A9t%C3%A9%20x/b.html"});
}

// A page's charset comes from a UTF-8 byte-order mark, then the response's Content-Type, then
// its <meta>, then the UTF-8 check; the link's name then reaches the server as the site wrote it
// ("图片" is CD BC C6 AC in GBK, E5 9B BE E7 89 87 in UTF-8).
TEST(PageParser, TheCharsetComesFromTheMarkThenTheHeaderThenTheMetaThenTheBytes) {
  const std::string gbk = "\xCD\xBC\xC6\xAC";
  const std::string utf8 = "\xE5\x9B\xBE\xE7\x89\x87";
  const std::string as_utf8 = "http://h.test/" + Escaped(utf8) + ".jpg";
  auto page = [](const std::string& head, const std::string& name) {
    return "<html><head>" + head + "</head><body><a href='" + name + ".jpg'>x</a></body></html>";
  };
  const std::string meta_gbk = "<meta http-equiv='Content-Type' content='text/html; charset=gb2312'>";
  const std::string meta_utf8 = "<meta charset=\"utf-8\">";
  struct Case {
    const char* name;
    std::string html;
    const char* content_type;  // null: none
    std::string url;
  } const cases[] = {
      {"the header alone", page("", gbk), "text/html; charset=GBK", as_utf8},
      {"a quoted header charset", page("", gbk), "text/html;charset=\"gbk\"", as_utf8},
      {"the header before the meta", page(meta_utf8, gbk), "text/html; charset=GBK", as_utf8},
      {"the meta alone", page(meta_gbk, gbk), "text/html", as_utf8},
      {"a GB2312 label reads GBK's own characters too", page(meta_gbk, "\x86\xB4"), "text/html",
       "http://h.test/%E5%96%86.jpg"},  // "喆"
      {"the meta when the header's charset is unknown", page(meta_gbk, gbk),
       "text/html; charset=x-no-such", as_utf8},
      {"the meta before the UTF-8 check", page(meta_gbk, utf8), nullptr,
       "http://h.test/" + Escaped("\xE9\x8D\xA5\xE5\x89\xA7\xE5\xA2\x96") + ".jpg"},
      {"the mark before the header", "\xEF\xBB\xBF" + page("", utf8), "text/html; charset=GBK", as_utf8},
      {"UTF-8 bytes without a declaration", page("", utf8), nullptr, as_utf8},
      // "风景" in GBK, which unlike "图片" is no UTF-8 by chance
      {"other bytes without a declaration are Latin-1", page("", "\xB7\xE7\xBE\xB0"), nullptr,
       "http://h.test/" + Escaped(Latin1("\xB7\xE7\xBE\xB0")) + ".jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(PickOne(c.html, "http://h.test/", c.content_type), c.url) << c.name;
}

// The links and the pictures of one page come from one reading of it, but a page asked again
// is read again whenever anything it is read by differs: its bytes (also in the same buffer),
// its address or its Content-Type.
TEST(PageParser, APageAskedAgainIsReadByWhatItIsAskedWith) {
  const std::string gbk = "\xCD\xBC\xC6\xAC";  // also UTF-8, of other characters
  std::string page = "<html><body><a href='" + gbk + ".html'>x</a><img src='a.jpg'></body></html>";
  const std::string as_gbk = "http://h.test/g/" + Escaped("\xE5\x9B\xBE\xE7\x89\x87") + ".html";
  const std::string as_utf8 = "http://h.test/g/" + Escaped(gbk) + ".html";
  EXPECT_EQ(Pick(page, TESS_PICK_LINKS, "http://h.test/g/", 0, "text/html; charset=GBK"),
            std::vector<std::string>{as_gbk});
  EXPECT_EQ(Pick(page, TESS_PICK_PICTURES, "http://h.test/g/", 0, "text/html; charset=GBK"),
            std::vector<std::string>{"http://h.test/g/a.jpg"});
  EXPECT_EQ(Pick(page, TESS_PICK_LINKS, "http://h.test/g/", 0, "text/html; charset=utf-8"),
            std::vector<std::string>{as_utf8});
  EXPECT_EQ(Pick(page, TESS_PICK_PICTURES, "http://h.test/other/"),
            std::vector<std::string>{"http://h.test/other/a.jpg"});
  page.replace(page.find("a.jpg"), 5, "b.jpg");
  EXPECT_EQ(Pick(page, TESS_PICK_PICTURES, "http://h.test/other/"),
            std::vector<std::string>{"http://h.test/other/b.jpg"});
}

// Bytes that are UTF-8 go out as they are; anything else reads the page as Latin-1. Each edge
// of the UTF-8 ranges with its neighbour on the other side.
TEST(PageParser, TheUtf8CheckKeepsToTheEdgesOfEachRange) {
  struct Case {
    std::string bytes;
    bool utf8;
  } const cases[] = {
      {"\xC2\x80", true},          {"\xC1\xBF", false},  // the lowest two-byte lead; overlong
      {"\xDF\xBF", true},          {"\xC2\xC0", false},  // the highest; no continuation
      {"\xE0\xA0\x80", true},      {"\xE0\x9F\xBF", false},  // overlong three bytes
      {"\xED\x9F\xBF", true},      {"\xED\xA0\x80", false},  // a surrogate
      {"\xEF\xBF\xBF", true},      {"\xEF\xBF", false},       // cut short
      {"\xF0\x90\x80\x80", true},  {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x8F\xBF\xBF", true},  {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false}, {"\x80", false},
  };
  for (const Case& c : cases) {
    const std::string html = "<html><body><a href='a" + c.bytes + "b'>x</a></body></html>";
    EXPECT_EQ(PickOne(html, "http://h.test/"),
              "http://h.test/a" + Escaped(c.utf8 ? c.bytes : Latin1(c.bytes)) + "b")
        << Escaped(c.bytes);
  }
}

// Links resolve against a base without a path, dot segments that end the path, and bytes at
// the edges of the ranges that are escaped, each with its neighbour on the other side.
TEST(PageParser, LinksResolveAtTheEdgesOfEachRule) {
  struct Case {
    const char* base;
    const char* link;
    const char* url;
  } const cases[] = {
      {"http://h.test", "a.html", "http://h.test/a.html"},
      {"http://h.test?p=1", "a.html", "http://h.test/a.html"},
      {"http://h.test/", "a.html", "http://h.test/a.html"},
      {"http://h.test/x", "a.html", "http://h.test/a.html"},
      {"http://h.test/x/", "a.html", "http://h.test/x/a.html"},
      {"http://h.test", "?q=1", "http://h.test?q=1"},
      {"http://h.test/a/b/c.html", ".", "http://h.test/a/b/"},
      {"http://h.test/a/b/c.html", "..", "http://h.test/a/"},
      {"http://h.test/a/b/c.html", "d/.", "http://h.test/a/b/d/"},
      {"http://h.test/a/b/c.html", "d/..", "http://h.test/a/b/"},
      {"http://h.test/a/b/c.html", "../..", "http://h.test/"},
      {"http://h.test/a/b/c.html", "../../../..", "http://h.test/"},
      {"http://h.test/a/b/c.html", "d/..e", "http://h.test/a/b/d/..e"},
      {"http://h.test/a/b/c.html", "d/.e", "http://h.test/a/b/d/.e"},
      {"http://h.test/a/b/c.html", "d/...", "http://h.test/a/b/d/..."},
      {"http://h.test/a/b/c.html", "/x/./y/../", "http://h.test/x/"},
      {"http://h.test/a/b/c.html", "http://o.test/a/..", "http://o.test/"},
      {"http://h.test/a/b/c.html", "http://o.test/a/./b", "http://o.test/a/b"},
      {"http://h.test/", "a\x1F.x", "http://h.test/a%1F.x"},
      {"http://h.test/", "a b.x", "http://h.test/a%20b.x"},
      {"http://h.test/", "a!.x", "http://h.test/a!.x"},
      {"http://h.test/", "a~.x", "http://h.test/a~.x"},
      {"http://h.test/", "a\x7F.x", "http://h.test/a%7F.x"},
      {"http://h.test/", "a&quot;&lt;&gt;`{}|.x", "http://h.test/a%22%3C%3E%60%7B%7D|.x"},
      {"http://h.test/", "a\tb\rc\nd.x", "http://h.test/abcd.x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PickOne("<html><body><a href=\"" + std::string(c.link) + "\">x</a></body></html>", c.base),
              c.url)
        << c.base << " + " << c.link;
}

// Old pages leave their elements open; every link of a deep page comes out, and a page nested
// far beyond any sensible depth costs no stack.
TEST(PageParser, DeepUnclosedMarkupLosesNoLink) {
  std::string rows = "<HTML><BODY>";
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    rows += "<DIV><FONT><A HREF='p" + std::to_string(i) + ".html'>row</A>";
    expected.push_back("http://h.test/p" + std::to_string(i) + ".html");
  }
  EXPECT_EQ(Pick(rows + "</BODY></HTML>", TESS_PICK_LINKS, "http://h.test/"), expected);

  std::string deep = "<html><body>";
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "<a href='bottom.html'>x</a>";
  EXPECT_EQ(Pick(deep, TESS_PICK_LINKS, "http://h.test/"),
            std::vector<std::string>{"http://h.test/bottom.html"});
}

TEST(PageParser, RefusesWhatItCannotPickFromAndBoundsHostilePages) {
  const TessParserOps* ops = ParserOps();
  ASSERT_NE(ops, nullptr);
  EXPECT_LT(ops->check(0), 0);
  EXPECT_LT(ops->check(reinterpret_cast<intptr_t>("")), 0);
  EXPECT_TRUE(Pick("<a href='x.html'>x</a>", TESS_PICK_LINKS, nullptr).empty());
  EXPECT_TRUE(Pick("<a href='x.html'>x</a>", 99, "http://h.test/").empty());
  EXPECT_TRUE(Pick(std::string("\xff\xfe<\x01<<a href=\x80\x81", 14), TESS_PICK_LINKS,
                   "http://h.test/").size() <= 1);

  std::string flood = "<html><body>";
  for (int i = 0; i < 30000; ++i) flood += "<a href='p" + std::to_string(i) + ".html'>x</a>";
  EXPECT_EQ(Pick(flood, TESS_PICK_LINKS, "http://h.test/").size(), 30000u) << "no link is dropped unless asked";
  EXPECT_EQ(Pick(flood, TESS_PICK_LINKS, "http://h.test/", 5).size(), 5u);
  std::string long_link = "<a href='" + std::string(5000, 'a') + "'>x</a>";
  EXPECT_TRUE(Pick(long_link, TESS_PICK_LINKS, "http://h.test/").empty());
}

TEST(PageParser, MatchGivesTheFirstMatchingPatternOrMinusOne) {
  const TessParserOps* ops = ParserOps();
  ASSERT_NE(ops, nullptr);
  const TessPattern patterns[] = {{"http://a.test/*.html", 128},
                                  {"*/pictures/*.jpg", 128},
                                  {"", 128},
                                  {"http://?.test/x", 128}};
  const TessPattern anchor[] = {{"<=^>", 1}};
  const TessPattern tail[] = {{"<=~>>", 1}};
  TessPatternSet set{{{patterns, 4}, {anchor, 1}, {tail, 1}}};
  struct Case {
    const char* url;
    int index;
  } const cases[] = {
      {"http://a.test/deep/page.html", 0},
      {"http://b.test/pictures/x.jpg", 1},
      {"http://a.test/pictures/x.jpg", 1},
      {"http://b.test/x", 3},
      {"http://bb.test/x", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ops->match(&set, c.url), c.index) << c.url;
  EXPECT_EQ(ops->match(nullptr, "http://a.test/x.html"), -1);
  EXPECT_EQ(ops->match(&set, nullptr), -1);
}

}  // namespace
