/*
 * Keeps the process-wide call log and the injected failures under one mutex. enter appends the
 * call's line and answers any pending failure for that name, counting it down, while fail and
 * clearFailures set and drop failures.
 */
#include "CallLog.h"

namespace qcam {

namespace {
constexpr size_t kMaxLogLines = 20000;
}

CallLog& CallLog::instance() {
    // Never destroyed: the laser SDK's global object may still make calls from its destructor at exit.
    static CallLog* log = new CallLog();
    return *log;
}

int CallLog::enter(const char* callName, const std::string& args) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::string(callName) + "(" + args + ")");
    // Holds at most 20000 lines and drops the oldest first, so text shows the most recent calls.
    if (lines_.size() > kMaxLogLines) lines_.pop_front();
    auto it = failures_.find(callName);
    if (it == failures_.end()) return 0;
    const int status = it->second.status;
    // A count of -1 never reaches 0 and stays until cleared. A count of 2 answers twice and is
    // erased by the second call.
    if (it->second.remaining > 0 && --it->second.remaining == 0) failures_.erase(it);
    return status;
}

std::string CallLog::text() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string all;
    for (const auto& line : lines_) {
        all += line;
        all += '\n';
    }
    return all;
}

void CallLog::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
}

void CallLog::fail(const std::string& name, int status, int count) {
    std::lock_guard<std::mutex> lock(mu_);
    if (count == 0 || status == 0)
        failures_.erase(name);
    else
        failures_[name] = Failure{status, count < 0 ? -1 : count};
}

void CallLog::clearFailures() {
    std::lock_guard<std::mutex> lock(mu_);
    failures_.clear();
}

} // namespace qcam
