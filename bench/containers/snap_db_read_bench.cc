// Reading 2,000 pictures of 200 KB from a snap database (every page through the transform)
// against the same reads from an untransformed database (same 1024-byte pages) through a plain
// SQLite connection. Both databases are made once in a temp folder and read warm.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "catalogue/snap_db.h"
#include "catalogue/virtual_path.h"
#include "support/temp_dir.h"
#include "platform/sqlite/sqlite_db.h"

namespace {

// 2,000 pictures of 200 KB, about 400 MB read per pass on each side.
constexpr int kPictures = 2000;
constexpr size_t kPictureBytes = 200 * 1024;

// Each byte is the low 8 bits of one xor-shift step, from a seed derived from i. For i = 0 the
// seed is 1, not the zero state that xor-shift never leaves.
std::string Picture(int i) {
  std::string out(kPictureBytes, '\0');
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Spreads the pictures over 20 subfolders: i = 45 gives \sub5\p45.jpg. The snap database stores
// each picture under "/r" plus this, the plain one under this alone.
std::string Desc(int i) { return "\\sub" + std::to_string(i % 20) + "\\p" + std::to_string(i) + ".jpg"; }

struct Fixture {
  tess_test::TempDir dir;
  std::string snap_db, plain_db;

  // Both databases are filled in one loop from the same bytes, so each Picture is computed only
  // once per i.
  Fixture() {
    snap_db = (dir.path() / "snap.db").string();
    plain_db = (dir.path() / "plain.db").string();
    catalogue::CSnapDbWriter snap;
    platform_sqlite::CppSQLite3DB plain;
    snap.Open(snap_db, "/r");
    snap.BeginPictures();
    // One key part opens the default VFS: the same schema and page size, untransformed.
    plain.openWithKey(plain_db, "plain", nullptr);
    plain.execDML("CREATE TABLE snapdb (desc text, data blob)");
    // All inserts go in one transaction, and the index on desc is built only after the commit,
    // over all 2,000 rows at once.
    plain.execDML("BEGIN");
    auto ins = plain.compileStatement("INSERT INTO snapdb VALUES (?, ?)");
    for (int i = 0; i < kPictures; ++i) {
      const std::string bytes = Picture(i);
      snap.InsertPicture("/r" + Desc(i), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ins.bind(1, Desc(i));
      ins.bind(2, bytes.data(), bytes.size());
      ins.execDML();
    }
    snap.EndPictures();
    plain.execDML("COMMIT");
    plain.execDML("CREATE INDEX iDesc ON snapdb(desc)");
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_SnapDbReadItem(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<std::string> paths;
  // Each path is the snap prefix, the database file, ">" and the description, without the "/r" it
  // was stored under.
  for (int i = 0; i < kPictures; ++i) paths.push_back(std::string(catalogue::kSnapDbPrefix) + f.snap_db + ">" + Desc(i));
  ByteBuffer buffer;
  size_t count = 0;
  for (auto _ : state) {
    for (const std::string& p : paths) {
      if (!catalogue::ReadSnapDbItem(p, buffer, count)) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(buffer.data.get());
    }
  }
  state.SetBytesProcessed(state.iterations() * kPictures * static_cast<int64_t>(kPictureBytes));
}
BENCHMARK(BM_SnapDbReadItem)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PlainSqliteRead(benchmark::State& state) {
  Fixture& f = Shared();
  sqlite3* db = nullptr;
  // The read-only connection and the lookup statement are set up once outside the timing, and the
  // statement is reused through reset.
  sqlite3_open_v2(f.plain_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* lookup = nullptr;
  // Finds the row by description through iDesc; the picture is then read by rowid through the
  // incremental blob API, not as a selected column.
  sqlite3_prepare_v2(db, "SELECT rowid FROM snapdb WHERE desc = ?", -1, &lookup, nullptr);
  std::vector<std::string> descs;
  for (int i = 0; i < kPictures; ++i) descs.push_back(Desc(i));
  std::vector<uint8_t> buffer(kPictureBytes + 1);
  for (auto _ : state) {
    for (const std::string& d : descs) {
      // SQLITE_STATIC is enough here because d outlives the step that uses it.
      sqlite3_bind_text(lookup, 1, d.data(), static_cast<int>(d.size()), SQLITE_STATIC);
      if (sqlite3_step(lookup) != SQLITE_ROW) state.SkipWithError("no row");
      sqlite3_int64 row = sqlite3_column_int64(lookup, 0);
      // Reset right after the rowid is read, so the statement can be bound again for the next
      // description.
      sqlite3_reset(lookup);
      sqlite3_blob* blob = nullptr;
      if (sqlite3_blob_open(db, "main", "snapdb", "data", row, 0, &blob) != SQLITE_OK) state.SkipWithError("blob");
      const int n = sqlite3_blob_bytes(blob);
      // The buffer starts one byte larger than a picture and grows only if a blob turns out
      // bigger.
      if (static_cast<size_t>(n) > buffer.size()) buffer.resize(static_cast<size_t>(n) + 1);
      sqlite3_blob_read(blob, buffer.data(), n, 0);
      sqlite3_blob_close(blob);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  sqlite3_finalize(lookup);
  sqlite3_close(db);
  state.SetBytesProcessed(state.iterations() * kPictures * static_cast<int64_t>(kPictureBytes));
}
BENCHMARK(BM_PlainSqliteRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
