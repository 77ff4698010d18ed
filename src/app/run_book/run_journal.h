// The run journal: what each run was doing with each of its photos (pending, being sent, done,
// worth another try, failed for good, perhaps on the service), kept beside the ledger in the
// same SQLite database so that a run killed at any point leaves its last step behind. The
// ledger says what the service holds; the journal says what a run was doing.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace trovel {

// A photo's step in a run, as the journal keeps it.
enum class JournalState {
    Pending,      // not yet sent
    Sending,      // its body may be reaching the service
    Done,         // accounted for: stored, updated or skipped
    Retry,        // failed in a way another try may mend (the network)
    Final,        // failed in a way another try cannot mend
    Unconfirmed,  // its body may have reached the service and no one could say: looked up first
};

// The text the journal stores ("pending", "sending", "done", "failed", "final",
// "unconfirmed"), and back. A text this program does not know reads as Sending: the photo is
// looked up before it is sent again.
const char* journalText(JournalState state);
JournalState journalState(const std::string& text);
// Whether an earlier run may have left the photo on the service without knowing it.
inline bool needsLookUp(JournalState state) {
    return state == JournalState::Sending || state == JournalState::Unconfirmed;
}

// One photo of a run's journal, with the per-photo choices it was started with.
struct JournalPhoto {
    int64_t position = 0;  // its place in the run
    std::string source{};
    uint64_t albumId = 0;
    bool replaceExisting = false;
    int32_t updateMethod = 0;
    JournalState state = JournalState::Pending;
};

// A run as its journal keeps it.
struct JournalRun {
    int64_t runId = 0;
    std::string account{};
    int64_t pid = 0;
    std::string state{};  // "running", "interrupted", "finished"
    std::vector<JournalPhoto> photos{};
    // The photos not yet accounted for: neither done nor failed for good.
    std::vector<JournalPhoto> remaining() const;
    // What resuming the run sends: every photo not done, a failure too (for good or not): the
    // service holds nothing new for it, and a resume ends with the run's photos held.
    std::vector<JournalPhoto> toResume() const;
};

// Thread-safe through the mutex it shares with the ledger over the same connection.
class RunJournal {
public:
    RunJournal(sqlite3* db, std::mutex& mutex) : db_(db), mutex_(mutex) {}

    // The journal's tables, made when missing; false with the reason.
    static bool createTables(sqlite3* db, std::string* why);

    // Starts a run of the account's photos (all pending), owned by this process; its id.
    std::optional<int64_t> beginRun(const std::string& account,
                                    const std::vector<JournalPhoto>& photos,
                                    Error* error = nullptr);
    // Takes an interrupted run over: this process owns it again, state "running".
    bool resumeRun(int64_t runId, Error* error = nullptr);
    bool setPhotoState(int64_t runId, int64_t position, JournalState state);
    // "finished" or "interrupted".
    bool endRun(int64_t runId, const std::string& state);
    // The account's latest run that can be resumed: interrupted, or still "running" though
    // its process is gone (killed, crashed), with photos not done (failures too).
    std::optional<JournalRun> interruptedRun(const std::string& account) const;
    std::optional<JournalRun> run(int64_t runId) const;
    // The photos any run of the account that is not under way left being sent or unconfirmed:
    // the next run, whatever its options, looks each up before sending it.
    std::vector<JournalPhoto> mayBeOnService(const std::string& account) const;
    // A photo this run dealt with is no longer pending in the account's other runs that are
    // not under way: their rows of the same source and gallery take the state.
    bool settle(const std::string& account, int64_t exceptRun, const std::string& source,
                uint64_t albumId, JournalState state);

private:
    // The account's runs that are not under way (not finished; running only when their
    // process is gone), newest first. Called with the mutex held.
    std::vector<int64_t> stoppedRuns(const std::string& account) const;

    sqlite3* db_;
    std::mutex& mutex_;
};

}  // namespace trovel
