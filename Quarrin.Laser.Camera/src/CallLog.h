// Every camera call as it was made, and the failures a test asks calls to answer.
#ifndef QUARRIN_CALL_LOG_H
#define QUARRIN_CALL_LOG_H

#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace qcam {

class CallLog {
public:
    static CallLog& instance();  // created on first use, never destroyed

    // Records the call and answers the failure injected for it (0 when none).
    int enter(const char* name, const std::string& args);
    std::string text();  // one line per call, oldest first
    void clear();
    // The next `count` calls of that name answer `status` (count < 0: every call; status or count 0: none).
    void fail(const std::string& name, int status, int count);
    void clearFailures();

private:
    struct Failure {
        int status = 0;
        int remaining = 0;  // < 0: every call
    };
    std::mutex mu_;
    std::deque<std::string> lines_;
    std::map<std::string, Failure> failures_;
};

} // namespace qcam

#endif
