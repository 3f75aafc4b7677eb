// The application's log files (glog), set up once per process.
#ifndef LOG_SETUP_H
#define LOG_SETUP_H

#include <string>

class LogSetup {
public:
    // The first call sets up logging into `folder` (created when missing) with files named
    // folder + name + "_" + glog's time stamp; later calls return the same object and change nothing.
    static LogSetup& instance(const std::string& folder, const std::string& name);

    const std::string& baseName() const { return base_; }
    bool folderReady() const { return folderReady_; }
    void shutdown();

    LogSetup(const LogSetup&) = delete;
    LogSetup& operator=(const LogSetup&) = delete;

private:
    LogSetup(const std::string& folder, const std::string& name);

    std::string name_;
    std::string base_;
    bool folderReady_ = false;
};

#endif
