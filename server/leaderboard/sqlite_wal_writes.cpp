/*
 * Registers a SQLite VFS that sits on top of the default one and gathers the small writes of a
 * write-ahead log into larger ones. Opening a file through it opens the real file beneath, and a
 * log file also gets a buffer. Adjoining log writes collect there until the commit's last page, a
 * full buffer, a gap in the offsets, or a call such as a read, sync or truncate that needs the
 * real file up to date. Other files, and calls that don't touch the buffer, are passed straight
 * through.
 */
#include "server/leaderboard/sqlite_wal_writes.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

namespace tambola::leaderboard {

namespace {

constexpr const char* kName = "tambola-wal-gather";
// SQLite's own file layer takes at most 128 KiB in one write (it masks the length to 17 bits).
constexpr int kGather = 64 * 1024;
// In SQLite's log format each page follows a header of 24 bytes, and the file itself starts with
// one of 32 bytes; x_write tells frame headers apart by these two sizes.
constexpr int kFrameHeader = 24;
constexpr int kLogHeader = 32;

sqlite3_vfs* real_vfs(sqlite3_vfs* v) { return static_cast<sqlite3_vfs*>(v->pAppData); }

// Allocated by SQLite (szOsFile): ours first, then the system VFS's own file.
struct GatherFile {
  // Must stay first: SQLite passes a pointer to this member, and of() casts it back to the whole
  // struct.
  sqlite3_file base;
  sqlite3_file* real;
  char* buffer;  // the log only
  int used;
  sqlite3_int64 start;  // the file offset of buffer[0]
  bool commit_next;     // the last write was a commit frame's header: its page ends the commit
};

GatherFile* of(sqlite3_file* f) { return reinterpret_cast<GatherFile*>(f); }
const sqlite3_io_methods* real_io(GatherFile* g) { return g->real->pMethods; }

// Empties the buffer before writing, so the bytes of a failed write are not tried again; the error
// reaches SQLite through whichever call caused the flush.
int flush(GatherFile* g) {
  if (g->used == 0) return SQLITE_OK;
  const int n = g->used;
  g->used = 0;
  return real_io(g)->xWrite(g->real, g->buffer, n, g->start);
}

// The real file is closed and the buffer freed even when the flush fails; the flush's error then
// takes precedence over the result of the close.
int x_close(sqlite3_file* f) {
  GatherFile* g = of(f);
  const int flushed = flush(g);
  const int rc = real_io(g)->xClose(g->real);
  std::free(g->buffer);
  g->buffer = nullptr;
  return flushed != SQLITE_OK ? flushed : rc;
}

// Buffered bytes go out first, or the read could miss what was just written.
int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  GatherFile* g = of(f);
  if (const int rc = flush(g); rc != SQLITE_OK) return rc;
  return real_io(g)->xRead(g->real, p, n, off);
}

int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  GatherFile* g = of(f);
  if (!g->buffer) return real_io(g)->xWrite(g->real, p, n, off);
  // The buffer holds one unbroken run of the file. With 4096-byte pages, the log header and 15
  // frames fill 61832 bytes and the next frame header makes 61856; its page no longer fits in
  // 65536, so the run is flushed and the page starts a new one at offset 61856.
  if (g->used > 0 && (off != g->start + g->used || n > kGather - g->used)) {
    if (const int rc = flush(g); rc != SQLITE_OK) return rc;
  }
  if (n > kGather) return real_io(g)->xWrite(g->real, p, n, off);
  if (g->used == 0) g->start = off;
  std::memcpy(g->buffer + g->used, p, static_cast<std::size_t>(n));
  g->used += n;
  // Read before the flag is set anew for this write: the flag left by the header applies to the
  // page that comes after it.
  const bool ends_commit = g->commit_next;
  // A frame header whose "database size after commit" is set marks the commit's last frame.
  const auto* b = static_cast<const unsigned char*>(p);
  g->commit_next = n == kFrameHeader && off >= kLogHeader && (b[4] | b[5] | b[6] | b[7]) != 0;
  // Written before SQLite publishes the commit to other connections and answers it: an error
  // here fails the commit, as a failed write of the frame itself would.
  return ends_commit ? flush(g) : SQLITE_OK;
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  GatherFile* g = of(f);
  // A flush after the cut could make the file grow again.
  if (const int rc = flush(g); rc != SQLITE_OK) return rc;
  return real_io(g)->xTruncate(g->real, size);
}

int x_sync(sqlite3_file* f, int flags) {
  GatherFile* g = of(f);
  // The sync covers only what the real file has been given, so the buffer must reach it first.
  if (const int rc = flush(g); rc != SQLITE_OK) return rc;
  return real_io(g)->xSync(g->real, flags);
}

int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  GatherFile* g = of(f);
  if (const int rc = flush(g); rc != SQLITE_OK) return rc;
  return real_io(g)->xFileSize(g->real, size);
}

int x_lock(sqlite3_file* f, int level) { return real_io(of(f))->xLock(of(f)->real, level); }
int x_unlock(sqlite3_file* f, int level) { return real_io(of(f))->xUnlock(of(f)->real, level); }
int x_check_reserved(sqlite3_file* f, int* out) {
  return real_io(of(f))->xCheckReservedLock(of(f)->real, out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  GatherFile* g = of(f);
  if (const int rc = flush(g); rc != SQLITE_OK) return rc;
  return real_io(g)->xFileControl(g->real, op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_io(of(f))->xSectorSize(of(f)->real); }
int x_device(sqlite3_file* f) { return real_io(of(f))->xDeviceCharacteristics(of(f)->real); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_io(of(f))->xShmMap(of(f)->real, page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_io(of(f))->xShmLock(of(f)->real, offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_io(of(f))->xShmBarrier(of(f)->real); }
int x_shm_unmap(sqlite3_file* f, int del) { return real_io(of(f))->xShmUnmap(of(f)->real, del); }
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return real_io(of(f))->xFetch(of(f)->real, off, n, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return real_io(of(f))->xUnfetch(of(f)->real, off, p);
}

// The same calls under each version SQLite knows: a file shows the version of the file beneath.
constexpr sqlite3_io_methods methods(int version) {
  return {version,     x_close,          x_read,         x_write,       x_truncate,
          x_sync,      x_file_size,      x_lock,         x_unlock,      x_check_reserved,
          x_file_control, x_sector_size, x_device,       x_shm_map,     x_shm_lock,
          x_shm_barrier,  x_shm_unmap,   x_fetch,        x_unfetch};
}
// Indexed by version less one.
const sqlite3_io_methods kMethods[] = {methods(1), methods(2), methods(3)};

int v_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  GatherFile* g = of(f);
  std::memset(g, 0, sizeof *g);
  // The real file's object lies directly behind ours, in the extra room that register_vfs adds to
  // szOsFile.
  g->real = reinterpret_cast<sqlite3_file*>(g + 1);
  const int rc = real_vfs(vfs)->xOpen(real_vfs(vfs), name, g->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // SQLite closes a file whose open failed if its methods are set. The real one is closed here
    // and ours left null, so x_close never runs on a half-open file.
    if (g->real->pMethods) g->real->pMethods->xClose(g->real);
    g->base.pMethods = nullptr;
    return rc;
  }
  if (flags & SQLITE_OPEN_WAL) {
    g->buffer = static_cast<char*>(std::malloc(kGather));  // none: written as it comes
  }
  const int version = g->real->pMethods->iVersion;
  // Versions outside 1 to 3 are clamped: 0 uses the first table, 4 the last. SQLite does not call
  // methods newer than the version shown, so the forwarders never reach for one the real file
  // lacks.
  g->base.pMethods = &kMethods[version < 1 ? 0 : version > 3 ? 2 : version - 1];
  return SQLITE_OK;
}

// The forwarders below pass the real VFS, not ours, as first argument, since its methods expect
// their own object.
int v_delete(sqlite3_vfs* v, const char* n, int sync) {
  return real_vfs(v)->xDelete(real_vfs(v), n, sync);
}
int v_access(sqlite3_vfs* v, const char* n, int flags, int* out) {
  return real_vfs(v)->xAccess(real_vfs(v), n, flags, out);
}
int v_full_path(sqlite3_vfs* v, const char* n, int size, char* out) {
  return real_vfs(v)->xFullPathname(real_vfs(v), n, size, out);
}
void* v_dl_open(sqlite3_vfs* v, const char* n) { return real_vfs(v)->xDlOpen(real_vfs(v), n); }
void v_dl_error(sqlite3_vfs* v, int n, char* out) { real_vfs(v)->xDlError(real_vfs(v), n, out); }
void (*v_dl_sym(sqlite3_vfs* v, void* h, const char* s))(void) {
  return real_vfs(v)->xDlSym(real_vfs(v), h, s);
}
void v_dl_close(sqlite3_vfs* v, void* h) { real_vfs(v)->xDlClose(real_vfs(v), h); }
int v_random(sqlite3_vfs* v, int n, char* out) {
  return real_vfs(v)->xRandomness(real_vfs(v), n, out);
}
int v_sleep(sqlite3_vfs* v, int us) { return real_vfs(v)->xSleep(real_vfs(v), us); }
int v_time(sqlite3_vfs* v, double* out) { return real_vfs(v)->xCurrentTime(real_vfs(v), out); }
int v_last_error(sqlite3_vfs* v, int n, char* out) {
  return real_vfs(v)->xGetLastError(real_vfs(v), n, out);
}
int v_time64(sqlite3_vfs* v, sqlite3_int64* out) {
  return real_vfs(v)->xCurrentTimeInt64(real_vfs(v), out);
}

const char* register_vfs() {
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  // Version 2 brought xCurrentTimeInt64, which v_time64 forwards.
  if (!real || real->iVersion < 2) return nullptr;
  // Static because SQLite keeps the pointer after registration.
  static sqlite3_vfs vfs{};
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(GatherFile)) + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = kName;
  vfs.pAppData = real;
  vfs.xOpen = v_open;
  vfs.xDelete = v_delete;
  vfs.xAccess = v_access;
  vfs.xFullPathname = v_full_path;
  vfs.xDlOpen = v_dl_open;
  vfs.xDlError = v_dl_error;
  vfs.xDlSym = v_dl_sym;
  vfs.xDlClose = v_dl_close;
  vfs.xRandomness = v_random;
  vfs.xSleep = v_sleep;
  vfs.xCurrentTime = v_time;
  vfs.xGetLastError = v_last_error;
  vfs.xCurrentTimeInt64 = v_time64;
  // The 0 leaves the default VFS in place, so only connections that ask for this name use it.
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? kName : nullptr;
}

}  // namespace

// Registers once, on the first call, and remembers the outcome. A null result, passed to
// sqlite3_open_v2, selects the default VFS, so the database still works without gathering.
const char* wal_gathering_vfs() {
  static const char* name = register_vfs();
  return name;
}

}  // namespace tambola::leaderboard
