// The run journal's tables and queries.
#include "app/run_book/run_journal.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "app/run_book/sqlite_statement.h"
#include "platform/format.h"
#include "platform/log.h"

namespace trovel {

using namespace sql;  // NOLINT(google-build-using-namespace): the journal is all statements

namespace {

// Keeps in SQLite what each upload run set out to send and how far each photo got, so a later
// process can pick up a run that stopped. beginRun writes a run and its photos as pending,
// setPhotoState moves them one by one, and endRun or resumeRun changes the state of the run
// itself. The look-ups for a later run go through stoppedRuns, which picks an account's unfinished
// runs, and then load each with run. The public calls share one connection and take mutex_ for its
// use, while stoppedRuns expects its caller to hold it.
constexpr const char* kTables = R"(
CREATE TABLE IF NOT EXISTS runs(
    run_id INTEGER PRIMARY KEY,
    account TEXT NOT NULL,
    pid INTEGER NOT NULL,
    started_at INTEGER NOT NULL,
    state TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS run_photos(
    run_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    source TEXT NOT NULL,
    album_id INTEGER NOT NULL,
    replace_existing INTEGER NOT NULL,
    update_method INTEGER NOT NULL,
    state TEXT NOT NULL,
    PRIMARY KEY(run_id, position)) WITHOUT ROWID;
)";

// Read in both directions by journalText and journalState. The texts are stored in the database,
// so changing one makes rows already written read back as Sending.
struct StateText {
    JournalState state;
    const char* text;
};
// "failed" is the text runs before the enum wrote for a failure worth another try.
constexpr StateText kStateTexts[] = {
    {JournalState::Pending, "pending"}, {JournalState::Sending, "sending"},
    {JournalState::Done, "done"},       {JournalState::Retry, "failed"},
    {JournalState::Final, "final"},     {JournalState::Unconfirmed, "unconfirmed"},
};

// Signal 0 delivers nothing and only tests that the process exists. Only ESRCH counts as gone: a
// refusal such as EPERM means the process is there but belongs to someone else. Zero and negative
// pids are settled first, because kill would take them as process groups.
bool processGone(int64_t pid) {
    return pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

Error journalError(const std::string& why) {
    return Error::make("org.trovel.upload-ledger", 2,
                       format("Cannot write the upload ledger: %@", why));
}

}  // namespace

const char* journalText(JournalState state) {
    for (const auto& s : kStateTexts)
        if (s.state == state) return s.text;
    return "sending";
}

JournalState journalState(const std::string& text) {
    for (const auto& s : kStateTexts)
        if (text == s.text) return s.state;
    // An unknown text counts as under way, so the photo stays in both remaining and toResume
    // instead of passing for done.
    return JournalState::Sending;
}

std::vector<JournalPhoto> JournalRun::remaining() const {
    std::vector<JournalPhoto> out;
    for (const auto& p : photos)
        if (p.state != JournalState::Done && p.state != JournalState::Final) out.push_back(p);
    return out;
}

// Unlike remaining, this keeps Final photos. With one photo Done, one Retry and one Final,
// remaining gives one and toResume gives two.
std::vector<JournalPhoto> JournalRun::toResume() const {
    std::vector<JournalPhoto> out;
    for (const auto& p : photos)
        if (p.state != JournalState::Done) out.push_back(p);
    return out;
}

bool RunJournal::createTables(sqlite3* db, std::string* why) {
    return exec(db, kTables, why);
}

// The pruning, the run's row and all its photo rows share one transaction, so a failure at any
// step leaves no half-written run. Photos start as pending whatever state the caller's entries
// carry, and a position used twice breaks the primary key and undoes the whole run.
std::optional<int64_t> RunJournal::beginRun(const std::string& account,
                                            const std::vector<JournalPhoto>& photos, Error* error) {
    std::lock_guard lock(mutex_);
    auto fail = [&](const std::string& why) -> std::optional<int64_t> {
        exec(db_, "ROLLBACK");
        TROVEL_LOG_WARN("Cannot start the run journal: %@", why);
        setError(error, journalError(why));
        return std::nullopt;
    };
    // IMMEDIATE takes the write lock at once, so a database another writer holds fails here,
    // before any statement has run.
    if (!exec(db_, "BEGIN IMMEDIATE")) return fail(sqlite3_errmsg(db_));
    // A finished run is never read again: the journal keeps only what may be resumed.
    for (const char* text :
         {"DELETE FROM run_photos WHERE run_id IN (SELECT run_id FROM runs WHERE account = ? AND "
          "state = 'finished')",
          "DELETE FROM runs WHERE account = ? AND state = 'finished'"}) {
        // The photo rows must go first: their DELETE finds them through the runs rows that the
        // second one removes.
        Statement prune(db_, text);
        prune.bind(1, account);
        if (prune.step() != SQLITE_DONE) return fail(prune.message());
    }
    Statement run(db_,
                  "INSERT INTO runs(account, pid, started_at, state) VALUES (?,?,?,'running')");
    run.bind(1, account)
        .bind(2, static_cast<int64_t>(::getpid()))
        .bind(3, static_cast<int64_t>(std::time(nullptr)));
    if (run.step() != SQLITE_DONE) return fail(run.message());
    // run_id is the table's rowid, so this is the id just given to the run.
    int64_t runId = sqlite3_last_insert_rowid(db_);
    for (const auto& p : photos) {
        // No columns are named, so the seven values must keep the column order of kTables.
        Statement insert(db_, "INSERT INTO run_photos VALUES (?,?,?,?,?,?,?)");
        insert.bind(1, runId)
            .bind(2, p.position)
            .bind(3, p.source)
            .bind(4, toColumn(p.albumId))
            .bind(5, int64_t{p.replaceExisting ? 1 : 0})
            .bind(6, int64_t{p.updateMethod})
            .bind(7, std::string(journalText(JournalState::Pending)));
        if (insert.step() != SQLITE_DONE) return fail(insert.message());
    }
    if (!exec(db_, "COMMIT")) return fail(sqlite3_errmsg(db_));
    return runId;
}

// Writing this process's pid makes stoppedRuns treat the run as under way for as long as the
// process lives. The photos' states stay as the earlier process left them.
bool RunJournal::resumeRun(int64_t runId, Error* error) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE runs SET pid = ?, state = 'running' WHERE run_id = ?");
    s.bind(1, static_cast<int64_t>(::getpid())).bind(2, runId);
    if (s.step() != SQLITE_DONE) {
        setError(error, journalError(s.message()));
        return false;
    }
    return true;
}

// True means the statement ran; an UPDATE that matches no row also ends in SQLITE_DONE.
bool RunJournal::setPhotoState(int64_t runId, int64_t position, JournalState state) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE run_photos SET state = ? WHERE run_id = ? AND position = ?");
    s.bind(1, std::string(journalText(state))).bind(2, runId).bind(3, position);
    bool ok = s.step() == SQLITE_DONE;
    if (!ok) TROVEL_LOG_WARN("Cannot write the run journal: %@", s.message());
    return ok;
}

// Only the text "finished" hides the run from stoppedRuns and lets the account's next beginRun
// delete it. After any other text it can still be resumed.
bool RunJournal::endRun(int64_t runId, const std::string& state) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE runs SET state = ? WHERE run_id = ?");
    s.bind(1, state).bind(2, runId);
    return s.step() == SQLITE_DONE;
}

std::optional<JournalRun> RunJournal::run(int64_t runId) const {
    std::lock_guard lock(mutex_);
    Statement r(db_, "SELECT run_id, account, pid, state FROM runs WHERE run_id = ?");
    r.bind(1, runId);
    if (r.step() != SQLITE_ROW) return std::nullopt;
    JournalRun run;
    run.runId = r.integer(0);
    run.account = r.text(1);
    run.pid = r.integer(2);
    run.state = r.text(3);
    Statement p(db_,
                "SELECT position, source, album_id, replace_existing, update_method, state "
                "FROM run_photos WHERE run_id = ? ORDER BY position");
    p.bind(1, runId);
    while (p.step() == SQLITE_ROW) {
        JournalPhoto photo;
        photo.position = p.integer(0);
        photo.source = p.text(1);
        photo.albumId = fromColumn(p.integer(2));
        photo.replaceExisting = p.integer(3) != 0;
        photo.updateMethod = static_cast<int32_t>(p.integer(4));
        photo.state = journalState(p.text(5));
        run.photos.push_back(std::move(photo));
    }
    return run;
}

// Newest first. If run 7 is finished, run 8 is running in a live process and run 9 is running
// under a pid that is gone, only 9 is returned. A state other than "running" is listed without
// looking at the pid.
std::vector<int64_t> RunJournal::stoppedRuns(const std::string& account) const {
    std::vector<int64_t> out;
    Statement s(db_,
                "SELECT run_id, pid, state FROM runs WHERE account = ? AND state != "
                "'finished' ORDER BY run_id DESC");
    s.bind(1, account);
    while (s.step() == SQLITE_ROW) {
        // A run whose process is alive is under way, not interrupted.
        if (s.text(2) == "running" && !processGone(s.integer(1))) continue;
        out.push_back(s.integer(0));
    }
    return out;
}

std::optional<JournalRun> RunJournal::interruptedRun(const std::string& account) const {
    std::vector<int64_t> candidates;
    {
        // The lock covers only this block because run takes mutex_ itself. A run may change in
        // between, so each one is loaded and tested again below.
        std::lock_guard lock(mutex_);
        candidates = stoppedRuns(account);
    }
    for (int64_t runId : candidates) {
        auto found = run(runId);
        if (found && !found->toResume().empty()) return found;
    }
    return std::nullopt;
}

// A photo left open by several runs appears once for each of them, the newest run's entry first.
std::vector<JournalPhoto> RunJournal::mayBeOnService(const std::string& account) const {
    std::vector<int64_t> candidates;
    {
        std::lock_guard lock(mutex_);
        candidates = stoppedRuns(account);
    }
    std::vector<JournalPhoto> out;
    for (int64_t runId : candidates)
        if (auto found = run(runId))
            for (const auto& p : found->photos)
                if (needsLookUp(p.state)) out.push_back(p);
    return out;
}

// Carries a photo's outcome into the other stopped runs that list the same source and album, so
// they stop offering it once it is done. Rows already done or final keep their state.
bool RunJournal::settle(const std::string& account, int64_t exceptRun, const std::string& source,
                        uint64_t albumId, JournalState state) {
    std::lock_guard lock(mutex_);
    bool ok = true;
    for (int64_t runId : stoppedRuns(account)) {
        if (runId == exceptRun) continue;
        Statement s(db_,
                    "UPDATE run_photos SET state = ? WHERE run_id = ? AND source = ? AND "
                    "album_id = ? AND state NOT IN ('done', 'final')");
        s.bind(1, std::string(journalText(state)))
            .bind(2, runId)
            .bind(3, source)
            .bind(4, toColumn(albumId));
        // The step comes before ok in the condition, so one failed update does not keep the
        // remaining runs from being written.
        ok = s.step() == SQLITE_DONE && ok;
    }
    return ok;
}

}  // namespace trovel
