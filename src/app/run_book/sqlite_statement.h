// A prepared SQLite statement with its binding and reading, shared by the ledger and the run
// journal, which keep their tables in one database.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace trovel::sql {

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    Statement& bind(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, int64_t value) {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
    std::string text(int column) const {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string message() const { return db_ ? sqlite3_errmsg(db_) : std::string(); }
    // The extended result code of the last step: tells a full disk from a lock or damage.
    int errorCode() const { return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Service ids are unsigned 64-bit; SQLite integers are signed 64-bit. The bits are kept.
inline int64_t toColumn(uint64_t value) {
    return static_cast<int64_t>(value);
}
inline uint64_t fromColumn(int64_t value) {
    return static_cast<uint64_t>(value);
}

inline bool exec(sqlite3* db, const char* sql, std::string* message = nullptr) {
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK && message) *message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

}  // namespace trovel::sql
