#include "webengine/url_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netenginer/rc4.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "webengine/url_cache_fixture.h"
#include "webengine/url_cache_keys.h"

namespace {

using tess_test::ReadAllUrls;
using tess_test::TempDir;

uint32_t Le32(const std::string& b, size_t at) {
  return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t Le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

std::string Decipher(std::string bytes, uint16_t key) {
  uint8_t state[kRc4StateSize];
  RC4_Init(state, kUrlCacheKeyBytes, UrlCacheKey(key));
  RC4_Crypt(state, static_cast<uint32_t>(bytes.size()), bytes.data());
  return bytes;
}

class UrlRecordTest : public ::testing::Test {
 protected:
  // Runs `write` against a fresh file and returns the file's bytes.
  template <typename F>
  std::string Written(F write) {
    const std::string path = (dir_.path() / "f").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    qorURLfile file(f);
    write(file);
    std::fclose(f);
    return TempDir::Read(path);
  }
  TempDir dir_;
};

TEST_F(UrlRecordTest, UrlRecordHasItsExactBytes) {
  const std::string url = "http://h.example/" + std::string(300 - 17, 'a');
  const std::string b = Written([&](qorURLfile& f) {
    EXPECT_EQ(f.writeUrl("http://h.example/x.jpg", _JOB_DOWNLOAD), 0);
    EXPECT_EQ(f.writeUrl(url, _JOB_INDEXPAGE), 0);
  });
  ASSERT_EQ(b.size(), 20u + 24 + 20 + 304);
  EXPECT_EQ(Le32(b, 0), 0x86378FCEu);
  EXPECT_EQ(Le32(b, 4), 0x103AB972u);
  EXPECT_EQ(Le32(b, 8), 0x0372E45Cu);
  EXPECT_EQ(Le32(b, 12), 0x16860000u);
  EXPECT_EQ(Le16(b, 16), 0);
  EXPECT_EQ(Le16(b, 18), 24);  // 22 characters rounded up to 24
  EXPECT_EQ(Decipher(b.substr(20, 24), 0), std::string("http://h.example/x.jpg\0\0", 24));
  EXPECT_EQ(Le16(b, 44 + 16), 1);  // the next record takes the next key
  EXPECT_EQ(Le16(b, 44 + 18), 304);
  EXPECT_EQ(Decipher(b.substr(64, 304), 1).substr(0, 300), url);
}

TEST_F(UrlRecordTest, KeysWrapAndUrlsOfUpTo504BytesAreWritten) {
  const std::string b = Written([](qorURLfile& f) {
    for (int i = 0; i < 257; ++i) ASSERT_EQ(f.writeUrl("http://k/1", _JOB_CONTENTPAGE), 0);
    EXPECT_EQ(f.writeUrl("http://k/" + std::string(496, 'x'), _JOB_DOWNLOAD), -1);  // 505 bytes
    EXPECT_EQ(f.writeUrl("http://k/" + std::string(495, 'x'), _JOB_DOWNLOAD), 0);   // 504 bytes
    EXPECT_EQ(f.writeUrl("", _JOB_DOWNLOAD), -1);
    EXPECT_EQ(f.writeUrl("http://k/1", _JOB_LOGIN), -1);
    EXPECT_EQ(f.nextKey(), 2);
  });
  ASSERT_EQ(b.size(), 257u * 36 + 20 + 504);
  EXPECT_EQ(Le16(b, 254 * 36 + 16), 254);
  EXPECT_EQ(Le16(b, 255 * 36 + 16), 255);
  EXPECT_EQ(Le16(b, 256 * 36 + 16), 0);
  EXPECT_EQ(Le16(b, 257 * 36 + 16), 1);
  const std::vector<std::string> urls = ReadAllUrls((dir_.path() / "f").string());
  ASSERT_EQ(urls.size(), 258u);
  EXPECT_EQ(urls.back(), "http://k/" + std::string(495, 'x'));
}

TEST_F(UrlRecordTest, IndexAndTimeRecords) {
  tess_test::SetWallSeconds([]() -> std::int64_t { return 1717243383; });  // 2024-06-01 12:03:03 UTC
  const std::string b = Written([](qorURLfile& f) {
    EXPECT_EQ(f.writeTime(), 0);
    EXPECT_EQ(f.writeIndex("pics.example", 9), 0);
    EXPECT_EQ(f.writeUrl("http://pics.example/1", _JOB_DOWNLOAD), 0);
    EXPECT_EQ(f.patchIndex(1), 0);
    EXPECT_EQ(f.writeUrl("http://after/", _JOB_DOWNLOAD), 0);  // the stream went back to the end
  });
  EXPECT_EQ(Le32(b, 8), 0x346597BAu);
  ASSERT_GE(b.size(), 28u);
  EXPECT_EQ(b.substr(12, 16), "<20240601120303>");  // the process clock's time, in UTC
  EXPECT_EQ(Le32(b, 28 + 8), 0x52379046u);
  EXPECT_EQ(Le32(b, 28 + 12), 1u);                 // patched to what was written
  EXPECT_EQ(Le32(b, 28 + 16), 28u + 40 + 44);      // the end of the host's block
  EXPECT_EQ(Le16(b, 28 + 20), 0);
  EXPECT_EQ(Le16(b, 28 + 22), 16);
  EXPECT_EQ(Decipher(b.substr(28 + 24, 16), 0), std::string("pics.example\0\0\0\0", 16));
  EXPECT_EQ(ReadAllUrls((dir_.path() / "f").string()),
            (std::vector<std::string>{"http://pics.example/1", "http://after/"}));
}

TEST_F(UrlRecordTest, ReaderSlidesOverDamagedBytes) {
  uint8_t good[kCacheRecordMax];
  const size_t n = BuildUrlRecord(good, "http://ok.example/1", _JOB_DOWNLOAD, 3);
  auto record = [&](size_t at, uint8_t value) {
    std::string r(reinterpret_cast<char*>(good), n);
    r[at] = static_cast<char>(value);
    return r;
  };
  const std::string ok(reinterpret_cast<char*>(good), n);
  std::string bytes = "garbage\x86\x37";
  bytes += record(19, 0x02);         // n = 512 + 24
  bytes += record(17, 0x01);         // key index 256 + 3
  bytes += record(14, 0x99);         // a kind that is no job kind
  bytes += record(8, 0x00);          // neither URL nor index
  bytes += ok;
  bytes += std::string(5, '\xCE');
  bytes += ok;
  bytes += ok.substr(0, n - 1);      // cut at the end
  const auto path = dir_.Write("damaged", bytes);
  EXPECT_EQ(ReadAllUrls(path.string()), (std::vector<std::string>{"http://ok.example/1", "http://ok.example/1"}));
}

// A record's text length is read when it is below 512, whether or not it is a multiple of 8.
TEST_F(UrlRecordTest, TextLengthsUpTo511AreReadAnd512IsNot) {
  uint8_t head[kCacheRecordMax];
  BuildUrlRecord(head, "http://x/", _JOB_DOWNLOAD, 5);
  auto record = [&](uint16_t n, const std::string& url) {
    std::string r(reinterpret_cast<char*>(head), kCacheUrlHead);
    r[18] = static_cast<char>(n & 0xFF);
    r[19] = static_cast<char>(n >> 8);
    std::string text = url;
    text.resize(n, '\0');
    return r + Decipher(text, 5);  // the cipher is its own inverse
  };
  const std::string longest = "http://n.example/" + std::string(511 - 17, 'l');
  const std::string ok = "http://ok.example/1";
  const auto path = dir_.Write("lengths", record(511, longest) + record(512, "http://too.example/") +
                                              record(24, ok));
  EXPECT_EQ(ReadAllUrls(path.string()), (std::vector<std::string>{longest, ok}));
}

TEST(CacheHostTest, HostKeys) {
  struct Case {
    const char* url;
    const char* key;  // null: no host key
  } cases[] = {
      {"http://www.pictures.example/a", "pictures"},
      {"http://WWW.pictures.example/a", "pictures"},
      {"http://pictures.example:8080/a", "pictures"},
      {"https://www.pictures.example:8080/", "pictures"},
      {"http://www.pics.example/a", "pics.example"},  // a "." at index 4 stays
      {"http://example.com/", "example.com"},      // the "." stands at index 7
      {"http://examples.com/", "examples"},        // at index 8
      {"http://a.b.c.example.org/x", "a.b.c.example"},
      {"http://localhost/", "localhost"},
      {"http://[::1]:18304/a", "[::1]"},  // the colons of an IPv6 literal are not its port's
      {"http://[2001:db8::7]/a", "[2001:db8::7]"},
      // The key is read from the normal form: host case and a missing path change nothing.
      {"http://Pictures.EXAMPLE/a", "pictures"},
      {"http://host.example", "host.example"},
      {"http://host.example?q=1", "host.example"},
      {"host.example/a", nullptr},
  };
  for (const Case& c : cases) {
    std::string key = "?";
    EXPECT_EQ(CacheHostOf(c.url, &key), c.key != nullptr) << c.url;
    if (c.key) {
      EXPECT_EQ(key, c.key) << c.url;
    }
  }
}

}  // namespace
