#include "LogSetup.h"

#include <glog/logging.h>

#include <filesystem>

LogSetup& LogSetup::instance(const std::string& folder, const std::string& name)
{
    static LogSetup setup(folder, name);
    return setup;
}

LogSetup::LogSetup(const std::string& folder, const std::string& name) : name_(name), base_(folder + name + "_")
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    folderReady_ = std::filesystem::is_directory(folder, ec);

    // glog keeps the pointer: name_ lives as long as the process.
    google::InitGoogleLogging(name_.c_str());
    google::SetStderrLogging(google::GLOG_FATAL);
    google::SetLogDestination(google::GLOG_INFO, base_.c_str());
    // The INFO file gets every severity; without this glog would also scatter per-severity files into /tmp.
    google::SetLogDestination(google::GLOG_WARNING, "");
    google::SetLogDestination(google::GLOG_ERROR, "");
    google::SetLogDestination(google::GLOG_FATAL, "");
    FLAGS_colorlogtostderr = true;
    FLAGS_logbufsecs = 0;
    FLAGS_max_log_size = 50;
    FLAGS_stop_logging_if_full_disk = true;
}

void LogSetup::shutdown()
{
    google::ShutdownGoogleLogging();
}
