/*
 * Keeps a tree of keys and typed values in two SQLite tables, reg_keys and reg_values. Rows are
 * found by case-folded text, while a second column keeps a caller's spelling for listings. Public
 * methods turn the key text into a TKeyPath with ParseKey, then run statements on the one
 * connection held by Impl. Changes go through Impl::Write, which makes each of them a single
 * transaction; reads run outside it. The constructor sets up WAL mode and the tables, which the
 * other calls rely on.
 */
#include "Platform/RegistryStore.h"

#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Shared/Exceptions.h"

namespace pagelark::platform {
namespace {

// sqlite3_close_v2 accepts null and puts off the real close until leftover statements are
// finalized.
struct DbDeleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// Runs on a throw too, so statements local to a Write callback are gone before COMMIT or ROLLBACK.
struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// The result is for comparing, not for display. Input must be valid UTF-8 without NUL bytes, which
// callers establish with g_utf8_validate.
std::string Fold(std::string_view s) {
    char* f = g_utf8_casefold(s.data(), static_cast<gssize>(s.size()));
    std::string out = f;
    g_free(f);
    return out;
}

// A key path without its outer "\", split into components; nothing when the path is not a
// valid key (empty component, not UTF-8).
struct TKeyPath {
    std::string Path;  // as written, outer "\" removed
    std::string Folded;
    // Runs in step with PrefixPaths: entry i of both names the same key, and the last entry is the
    // key itself. "\Software\Demo\" gives "software" and "software\demo"; the root gives none.
    std::vector<std::string> Prefixes;  // folded/as-written pairs of every ancestor, shallowest first
    std::vector<std::string> PrefixPaths;
};

std::optional<TKeyPath> ParseKey(std::string_view key) {
    // With an explicit length this check also rejects NUL bytes, so the C string in Fold cannot
    // cut the key short.
    if (!g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr)) return std::nullopt;
    while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    TKeyPath k;
    k.Path = std::string(key);
    k.Folded = Fold(key);
    // Without prefixes InsertKeys adds no row for the root; its values are stored under the empty
    // fold.
    if (key.empty()) return k;  // the root
    size_t start = 0;
    for (;;) {
        const auto pos = key.find('\\', start);
        if (pos == start) return std::nullopt;  // "a\\b"
        // Each prefix starts at the beginning of the key, not at the last separator, because
        // reg_keys identifies a row by its full path.
        const auto prefix = key.substr(0, pos == std::string_view::npos ? key.size() : pos);
        k.PrefixPaths.emplace_back(prefix);
        k.Prefixes.push_back(Fold(prefix));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return k;
}

}  // namespace

TRegValue TRegValue::DWord(uint32_t v) {
    std::string d(4, '\0');
    // Lowest byte first, whatever the machine's own order: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return {TRegDataType::DWord, d};
}

uint32_t TRegValue::AsDWord() const {
    if (Type != TRegDataType::DWord || Data.size() != 4) return 0;
    uint32_t v = 0;
    // Starts with the highest byte, undoing DWord. The cast to uint8_t keeps a byte such as 0xFF
    // from being sign-extended over the upper bits.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(Data[i]);
    return v;
}

struct TRegistryStore::Impl {
    std::unique_ptr<sqlite3, DbDeleter> Db;

    void Exec(const char* sql) {
        char* msg = nullptr;
        if (sqlite3_exec(Db.get(), sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            // SQLite allocated the message, so it is copied before being freed, and freed before
            // the throw.
            std::string text = msg ? msg : "unknown error";
            sqlite3_free(msg);
            throw Exception("Registry store error: " + text);
        }
    }

    StmtPtr Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(Db.get(), sql, -1, &s, nullptr) != SQLITE_OK)
            throw Exception(std::string("Registry store error: ") + sqlite3_errmsg(Db.get()));
        return StmtPtr(s);
    }

    // Indexes count from 1. SQLITE_TRANSIENT makes SQLite copy the text during the call, which
    // lets callers pass a temporary such as Fold(name).
    static void Bind(sqlite3_stmt* s, int i, std::string_view v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }

    // Runs fn inside BEGIN IMMEDIATE; retries while another process holds the write lock
    // beyond the busy timeout.
    template <class Fn>
    auto Write(Fn fn) {
        for (int attempt = 0;; ++attempt) {
            // Taking the write lock up front means a callback that reads before it writes, as in
            // DeleteKey, cannot fail halfway while upgrading its lock. Calls must not be nested:
            // SQLite refuses a BEGIN inside a transaction.
            const int rc = sqlite3_exec(Db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            // Up to 50 retries follow the first try, 20 ms apart; after that SQLITE_BUSY is thrown
            // like other errors.
            if (rc == SQLITE_BUSY && attempt < 50) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (rc != SQLITE_OK) throw Exception(std::string("Registry store error: ") + sqlite3_errmsg(Db.get()));
            break;
        }
        try {
            // The result is stored, so fn must return a value; callers with nothing to report
            // return 0. Returning false still commits, only an exception rolls back.
            auto result = fn();
            Exec("COMMIT");
            return result;
        } catch (...) {
            // The return code is ignored so that the exception in flight, possibly from COMMIT
            // itself, reaches the caller.
            sqlite3_exec(Db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // Adds the key and its ancestors, so that SubKeyNames can reach it level by level from the
    // root. OR IGNORE leaves existing rows alone: creating "DEMO" after "Demo" keeps the first
    // spelling. Run it inside Write so the chain appears whole or not at all.
    void InsertKeys(const TKeyPath& k) {
        auto s = Prepare("INSERT OR IGNORE INTO reg_keys(fold, path) VALUES(?1, ?2)");
        for (size_t i = 0; i < k.Prefixes.size(); ++i) {
            // A statement that has been stepped takes no new bindings until it is reset.
            sqlite3_reset(s.get());
            Bind(s.get(), 1, k.Prefixes[i]);
            Bind(s.get(), 2, k.PrefixPaths[i]);
            if (sqlite3_step(s.get()) != SQLITE_DONE)
                throw Exception(std::string("Registry store error: ") + sqlite3_errmsg(Db.get()));
        }
    }

    bool KeyExists(const TKeyPath& k) {
        // The root has no row of its own and counts as existing.
        if (k.Folded.empty()) return true;
        auto s = Prepare("SELECT 1 FROM reg_keys WHERE fold = ?1");
        Bind(s.get(), 1, k.Folded);
        return sqlite3_step(s.get()) == SQLITE_ROW;
    }
};

std::string TRegistryStore::DefaultPath() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("PAGELARK_REGISTRY"); env && *env) return env;
    return std::string(g_get_user_config_dir()) + "/pagelark/registry.sqlite3";
}

TRegistryStore::TRegistryStore(const std::string& path) : FPath(path), FImpl(std::make_unique<Impl>()) {
    if (char* dir = g_path_get_dirname(path.c_str())) {
        g_mkdir_with_parents(dir, 0700);
        g_free(dir);
    }
    // Owner-only from the start: pages may keep anything in here.
    if (int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) close(fd);
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Taken over before rc is checked, because SQLite usually hands out a handle even when opening
    // fails, and that handle must be closed too.
    FImpl->Db.reset(db);
    if (rc != SQLITE_OK)
        throw Exception("Cannot open the registry store \"" + path +
                        "\": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    sqlite3_busy_timeout(db, 10000);
    // Switching to WAL needs a moment without other connections; only that is worth waiting
    // for. A file that is no database, a folder or an unreadable file fails the same way
    // every time: it is reported at once.
    for (int attempt = 0;; ++attempt) {
        const int jrc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (jrc == SQLITE_OK) break;
        // The low byte is the primary code, extended codes add detail above it:
        // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
        const int primary = jrc & 0xFF;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || attempt >= 50)
            throw Exception("Cannot open the registry store \"" + path + "\": " + sqlite3_errmsg(db));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // In WAL mode this level keeps the database consistent through a power cut, though the latest
    // commits may be lost.
    FImpl->Exec("PRAGMA synchronous=NORMAL");
    // The write lock makes processes that start together take turns here, and IF NOT EXISTS lets
    // the later ones pass.
    FImpl->Write([&] {
        FImpl->Exec(
            "CREATE TABLE IF NOT EXISTS reg_keys(fold TEXT PRIMARY KEY, path TEXT NOT NULL) WITHOUT ROWID;"
            "CREATE TABLE IF NOT EXISTS reg_values(key_fold TEXT NOT NULL, name_fold TEXT NOT NULL,"
            " name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
            " PRIMARY KEY(key_fold, name_fold)) WITHOUT ROWID;");
        return 0;
    });
}

TRegistryStore::~TRegistryStore() = default;

bool TRegistryStore::KeyExists(std::string_view key) {
    const auto k = ParseKey(key);
    return k && FImpl->KeyExists(*k);
}

bool TRegistryStore::CreateKey(std::string_view key) {
    const auto k = ParseKey(key);
    if (!k) return false;
    FImpl->Write([&] {
        FImpl->InsertKeys(*k);
        return 0;
    });
    return true;
}

bool TRegistryStore::DeleteKey(std::string_view key) {
    const auto k = ParseKey(key);
    if (!k || k->Folded.empty()) return false;
    return FImpl->Write([&] {
        if (!FImpl->KeyExists(*k)) return false;
        // The closing separator keeps siblings out: for "a" the prefix "a\" matches "a\b" but not
        // "ab".
        const std::string below = k->Folded + "\\";
        // substr, unlike LIKE, treats "%" and "_" in key names as plain characters. No foreign key
        // links the tables, so values need a DELETE of their own.
        auto dv = FImpl->Prepare("DELETE FROM reg_values WHERE key_fold = ?1 OR substr(key_fold, 1, length(?2)) = ?2");
        Impl::Bind(dv.get(), 1, k->Folded);
        Impl::Bind(dv.get(), 2, below);
        sqlite3_step(dv.get());
        auto dk = FImpl->Prepare("DELETE FROM reg_keys WHERE fold = ?1 OR substr(fold, 1, length(?2)) = ?2");
        Impl::Bind(dk.get(), 1, k->Folded);
        Impl::Bind(dk.get(), 2, below);
        return sqlite3_step(dk.get()) == SQLITE_DONE;
    });
}

std::vector<std::string> TRegistryStore::SubKeyNames(std::string_view key) {
    std::vector<std::string> names;
    const auto k = ParseKey(key);
    if (!k) return names;
    const std::string below = k->Folded.empty() ? std::string() : k->Folded + "\\";
    // Keeps rows below the key whose remainder has no separator. For "a", the row "a\b" leaves "b"
    // and is listed, while "a\b\c" leaves "b\c" and is not. The root's empty prefix matches every
    // row, which leaves the top-level keys.
    auto s = FImpl->Prepare(
        "SELECT path FROM reg_keys WHERE substr(fold, 1, length(?1)) = ?1 AND instr(substr(fold, length(?1) + 1), "
        "'\\') = 0"
        " ORDER BY fold");
    Impl::Bind(s.get(), 1, below);
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        std::string path = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
        const auto slash = path.rfind('\\');
        names.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    return names;
}

// A missing key gives an empty list, just like a key without values.
std::vector<std::string> TRegistryStore::ValueNames(std::string_view key) {
    std::vector<std::string> names;
    const auto k = ParseKey(key);
    if (!k) return names;
    auto s = FImpl->Prepare("SELECT name FROM reg_values WHERE key_fold = ?1 ORDER BY name_fold");
    Impl::Bind(s.get(), 1, k->Folded);
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
    return names;
}

bool TRegistryStore::WriteValue(std::string_view key, std::string_view name, const TRegValue& value) {
    const auto k = ParseKey(key);
    if (!k || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
    return FImpl->Write([&] {
        FImpl->InsertKeys(*k);
        // The conflict is on the folded name, so writing "SIZE" over "Size" replaces that row and
        // its spelling too, whereas keys keep their first spelling.
        auto s = FImpl->Prepare(
            "INSERT INTO reg_values(key_fold, name_fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT(key_fold, name_fold) DO UPDATE SET name = excluded.name, type = excluded.type,"
            " data = excluded.data");
        Impl::Bind(s.get(), 1, k->Folded);
        Impl::Bind(s.get(), 2, Fold(name));
        Impl::Bind(s.get(), 3, name);
        sqlite3_bind_int(s.get(), 4, static_cast<int>(value.Type));
        sqlite3_bind_blob(s.get(), 5, value.Data.data(), static_cast<int>(value.Data.size()), SQLITE_TRANSIENT);
        return sqlite3_step(s.get()) == SQLITE_DONE;
    });
}

std::optional<TRegValue> TRegistryStore::ReadValue(std::string_view key, std::string_view name) {
    const auto k = ParseKey(key);
    if (!k || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
    auto s = FImpl->Prepare("SELECT type, data FROM reg_values WHERE key_fold = ?1 AND name_fold = ?2");
    Impl::Bind(s.get(), 1, k->Folded);
    Impl::Bind(s.get(), 2, Fold(name));
    if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
    TRegValue v;
    v.Type = static_cast<TRegDataType>(sqlite3_column_int(s.get(), 0));
    const auto* data = static_cast<const char*>(sqlite3_column_blob(s.get(), 1));
    // SQLite returns null for a zero-length blob, hence the fallback. The explicit size preserves
    // NUL bytes in the data.
    v.Data.assign(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(s.get(), 1)));
    return v;
}

bool TRegistryStore::DeleteValue(std::string_view key, std::string_view name) {
    const auto k = ParseKey(key);
    if (!k || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
    return FImpl->Write([&] {
        auto s = FImpl->Prepare("DELETE FROM reg_values WHERE key_fold = ?1 AND name_fold = ?2");
        Impl::Bind(s.get(), 1, k->Folded);
        Impl::Bind(s.get(), 2, Fold(name));
        // A DELETE that matches no row also ends in SQLITE_DONE; the change count tells a removed
        // value from a missing one.
        return sqlite3_step(s.get()) == SQLITE_DONE && sqlite3_changes(FImpl->Db.get()) > 0;
    });
}

}  // namespace pagelark::platform
